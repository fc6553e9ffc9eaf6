#include "platform/win/exclusive_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/win/win_error.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// Winsock for the test's own sockets, for the life of a test.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override {
    if (!cleaned_) ::WSACleanup();
  }

  // A socket of the test bound to 127.0.0.1:`port` (SO_REUSEADDR when `reuse`), or the error code.
  static std::pair<SOCKET, int> BindPlain(int port, bool reuse) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return {s, ::WSAGetLastError()};
    BOOL on = TRUE;
    if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      int code = ::WSAGetLastError();
      ::closesocket(s);
      return {INVALID_SOCKET, code};
    }
    return {s, 0};
  }

  bool cleaned_ = false;
};

TEST_F(WinsockTest, HoldsThePortAgainstEveryOtherBindUntilReleased) {
  auto held = ExclusivePort::Bind("127.0.0.1", 0);
  ASSERT_TRUE(held.ok()) << held.error().message();
  int port = (*held)->port();
  ASSERT_GT(port, 0);
  // Asked for exclusive use (Wine, like Linux, refuses the sharing binds below without it too).
  BOOL exclusive = FALSE;
  int size = sizeof exclusive;
  ASSERT_EQ(::getsockopt((*held)->socket(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive), &size),
            0)
      << ::WSAGetLastError();
  EXPECT_TRUE(exclusive);

  // Neither a plain bind nor one asking to share the address gets the port.
  for (bool reuse : {false, true}) {
    auto [s, code] = BindPlain(port, reuse);
    EXPECT_EQ(s, INVALID_SOCKET) << "reuse " << reuse;
    EXPECT_NE(code, 0);
  }
  auto second = ExclusivePort::Bind("127.0.0.1", port, {.attempts = 1, .sleep = {}});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + WinErrorText(WSAEADDRINUSE));

  (*held)->Release();
  auto [free_again, code] = BindPlain(port, false);
  EXPECT_NE(free_again, INVALID_SOCKET) << code;
  ::closesocket(free_again);
}

// The port is taken by another socket for a moment: the bind is tried again after each pause
// until that socket lets go.
TEST_F(WinsockTest, TriesABindAgainWhileTheAddressIsInUse) {
  auto [blocker, code] = BindPlain(0, false);
  ASSERT_NE(blocker, INVALID_SOCKET) << code;
  sockaddr_in addr{};
  int size = sizeof addr;
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  int port = ntohs(addr.sin_port);

  std::vector<milliseconds> pauses;
  auto held = ExclusivePort::Bind("127.0.0.1", port,
                                  {.attempts = 5, .pause = milliseconds(250), .sleep = [&](milliseconds pause) {
                                     pauses.push_back(pause);
                                     if (pauses.size() == 2) ::closesocket(blocker);
                                   }});
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ((*held)->port(), port);
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(250), milliseconds(250)}));
}

TEST_F(WinsockTest, GivesUpAfterItsAttemptsAndLeavesNothingBehind) {
  auto [blocker, code] = BindPlain(0, false);
  ASSERT_NE(blocker, INVALID_SOCKET) << code;
  sockaddr_in addr{};
  int size = sizeof addr;
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  int port = ntohs(addr.sin_port);

  int pauses = 0;
  auto held = ExclusivePort::Bind("127.0.0.1", port,
                                  {.attempts = 3, .pause = milliseconds(1), .sleep = [&](milliseconds) { ++pauses; }});
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + WinErrorText(WSAEADDRINUSE));
  EXPECT_EQ(pauses, 2);
  auto bad = ExclusivePort::Bind("localhost", port);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "listen tcp localhost:" + std::to_string(port) + ": not an IPv4 address");
  ::closesocket(blocker);

  // Every failed Bind ended its use of Winsock: once the test ends its own, sockets cannot be
  // made any more.
  ASSERT_EQ(::WSACleanup(), 0);
  cleaned_ = true;
  SOCKET after = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int after_code = ::WSAGetLastError();
  if (after != INVALID_SOCKET) ::closesocket(after);
  EXPECT_EQ(after, INVALID_SOCKET);
  EXPECT_EQ(after_code, WSANOTINITIALISED);
}

}  // namespace
}  // namespace platform
