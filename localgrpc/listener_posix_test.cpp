/*
 * Tests the POSIX listener by itself, then a whole Server on its fixed port 52025. The listener
 * tests bind port 0 and so cannot clash with other programs. The fixed-port tests do their work
 * only where InPrivateNetwork is true; elsewhere they just expect RunInPrivateNetwork to return 0
 * and stop there.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "internal/ddlogger/logger.h"
#include "internal/service/directives/test_log.h"
#include "internal/utility/token/builder.h"
#include "localgrpc/listener.h"
#include "localgrpc/private_network.h"
#include "localgrpc/server.h"
#include "localgrpc/test_support.h"
#include "services/session_reader.h"

namespace localgrpc {
namespace {

// A socket listening on 127.0.0.1:`port` (0: a free one), closed on destruction.
class Blocker {
 public:
  explicit Blocker(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    // With port 0 the number is known only after the bind, so it is read back from the socket.
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  ~Blocker() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Whether a TCP connection to `address` (IPv4 or IPv6) at `port` is accepted.
bool Connects(int family, const char* address, int port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Large enough for either family; `size` then tells connect how much of it the chosen family
  // uses.
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a->sin_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address, &a->sin6_addr);
    size = sizeof *a;
  }
  // The system completes a connection as soon as the socket listens, before any accept, so this
  // also works on a listener whose Serve is not running.
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0;
  ::close(fd);
  return connected;
}

TEST(Listener, ListensOnIPv4WithTheSystemsReasonOnFailure) {
  auto free_port = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(free_port.ok()) << free_port.error().message();
  EXPECT_GT((*free_port)->port(), 0);
  EXPECT_TRUE(Connects(AF_INET, "127.0.0.1", (*free_port)->port()));

  // SO_REUSEADDR, which Listen sets, does not let it share a port with a socket that is still
  // listening, so the bind must fail.
  Blocker taken(0);
  auto busy = Listener::Listen("127.0.0.1:" + std::to_string(taken.port()));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(taken.port()) + ": bind: address already in use");

  auto not_local = Listener::Listen("192.0.2.1:0");
  ASSERT_FALSE(not_local.ok());
  EXPECT_EQ(not_local.error().message(), "listen tcp 192.0.2.1:0: bind: cannot assign requested address");

  // The first two split into a host and a port but fail as IPv4 addresses; the other three already
  // fail in SplitListenAddress, for a missing colon, a port above 65535 and a port that is not a
  // number.
  for (const char* bad : {"localhost:52025", "[::1]:52025", "127.0.0.1", "127.0.0.1:65536", "127.0.0.1:x"}) {
    auto refused = Listener::Listen(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message(), std::string("listen tcp ") + bad + ": not an IPv4 address with a port");
  }
}

TEST(Listener, StopEndsServingWithoutAnError) {
  auto listener = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  // Starts as an error, so the check below passes only if Serve has returned none.
  base::Status served = base::Error("not returned");
  // Stop may run before or after the thread reaches accept, and Serve must end either way. No
  // connection arrives, so the listener needs no AttachTo here.
  std::thread serving([&] { served = (*listener)->Serve(); });
  (*listener)->Stop();
  serving.join();
  EXPECT_FALSE(served.has_value()) << served->message();

  (*listener)->Stop();  // a second time is harmless
  EXPECT_FALSE((*listener)->Serve().has_value()) << "after Stop, Serve returns at once";
}

// The production endpoint, checked where port 52025 belongs to this test alone.
TEST(FixedPort, TheServerListensOn127001Port52025Only) {
  EXPECT_EQ(ServerOptions().listen_address, "127.0.0.1:52025");
  if (!testing::InPrivateNetwork()) {
    EXPECT_EQ(testing::RunInPrivateNetwork(), 0);
    return;
  }
  const testing::Host& host = testing::SimulatedHost();
  auto log = std::make_shared<directives::testing::RecordedLog>();
  // The one call made below is Register, whose handler uses no member of the server, so the null
  // arguments do not matter to it.
  Server server(nullptr, nullptr, directives::testing::RecordingLogger(log), host.config_dir, nullptr,
                token::NewTokenBuilder().value(), std::make_shared<services::SessionStateReader>());
  base::Status err = server.StartGRPCServer();
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(server.port(), 52025);

  // The assist app's way in: "localhost:52025" over TLS.
  auto client = testing::NewClient("localhost:52025", host.cert_pem);
  grpc::ClientContext ctx;
  auto stream = client->Register(&ctx, google::protobuf::Empty());
  corvane::remote_assist_agent::SessionStart message;
  // Register ends without sending a message, so Read fails and Finish then gives the status. The
  // server asks for no token on this call.
  EXPECT_FALSE(stream->Read(&message));
  EXPECT_EQ(stream->Finish().error_message(), "not implemented");

  EXPECT_FALSE(Connects(AF_INET6, "::1", 52025)) << "the IPv6 loopback address is not served";
}

TEST(FixedPort, ATakenPortFailsAtOnceWithTheListenersError) {
  if (!testing::InPrivateNetwork()) {
    EXPECT_EQ(testing::RunInPrivateNetwork(), 0);
    return;
  }
  Blocker taken(52025);
  // Both DEDARU_SYSROOT and the config path point into this empty directory, so a file made there
  // before the bind failed would show in the is_empty check.
  config::TestDir empty_host;
  common::config::ScopedEnv sysroot("DEDARU_SYSROOT", empty_host.path().string());
  common::config::ScopedEnv profile("ALLUSERSPROFILE", R"(C:\ProgramData)");
  auto log = std::make_shared<directives::testing::RecordedLog>();
  Server server(nullptr, nullptr, directives::testing::RecordingLogger(log), empty_host.Path("config"), nullptr,
                token::NewTokenBuilder().value(), std::make_shared<services::SessionStateReader>());

  base::Status err = server.StartGRPCServer();
  ASSERT_TRUE(err.has_value());
  // The listener's text arrives unchanged, with nothing put in front of it, and the server leaves
  // the logging to its caller.
  EXPECT_EQ(err->message(), "listen tcp 127.0.0.1:52025: bind: address already in use");
  EXPECT_TRUE(std::filesystem::is_empty(empty_host.path())) << "no TLS material was looked for or made";
  EXPECT_TRUE(log->Records().empty());
}

}  // namespace
}  // namespace localgrpc
