#include "services/session_state.h"

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace services {
namespace {

std::shared_ptr<const SessionInfo> MakeInfo(const std::string& id) {
  auto info = std::make_shared<SessionInfo>();
  info->set_session_id(id);
  info->set_token("token-of-" + id);
  info->set_mode(SessionInfo::SESSION_MODE_SILENT);
  return info;
}

// The store is process-wide; every test starts from the state a fresh process has.
class SessionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionConfig();
    ResetUserLaunchToken();
    ResetWinConsoleSession();
  }
};

void ExpectInitialState() {
  auto config = GetSessionConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_FALSE(config->has_sessioninfo());
  EXPECT_FALSE(config->session_new());
  EXPECT_EQ(config->ipctoken(), "");
  EXPECT_EQ(GetUserLaunchToken(), "");
  EXPECT_EQ(GetWinConsoleSession(), 0);
}

// A new process (a restarted service) starts with an empty record, no token and no session; the
// check runs in a re-executed copy of this test program so nothing earlier can have set them.
TEST(SessionStateStartup, FreshProcessHasInitialValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExpectInitialState();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SessionStateTest, NewSessionConfigSharesTheDirectivesRecord) {
  auto info = MakeInfo("s-1");
  NewSessionConfig(info, "ipc-1");

  auto config = GetSessionConfig();
  ASSERT_TRUE(config->has_sessioninfo());
  EXPECT_EQ(&config->sessioninfo(), info.get());
  EXPECT_TRUE(config->session_new());
  EXPECT_EQ(config->ipctoken(), "ipc-1");

  // The record goes on the wire as a whole (the local IPC server streams it).
  corvane::remote_assist_agent::SessionStart decoded;
  ASSERT_TRUE(decoded.ParseFromString(config->SerializeAsString()));
  EXPECT_EQ(decoded.sessioninfo().session_id(), "s-1");
  EXPECT_EQ(decoded.sessioninfo().mode(), SessionInfo::SESSION_MODE_SILENT);
  EXPECT_TRUE(decoded.session_new());
  EXPECT_EQ(decoded.ipctoken(), "ipc-1");
}

TEST_F(SessionStateTest, KeptRecordOutlivesLaterChanges) {
  NewSessionConfig(MakeInfo("s-1"), "ipc-1");  // the store holds the only reference to the info
  auto kept = GetSessionConfig();

  NewSessionConfig(MakeInfo("s-2"), "ipc-2");
  EXPECT_EQ(GetSessionConfig()->sessioninfo().session_id(), "s-2");
  ResetSessionConfig();
  EXPECT_FALSE(GetSessionConfig()->has_sessioninfo());

  ASSERT_TRUE(kept->has_sessioninfo());
  EXPECT_EQ(kept->sessioninfo().session_id(), "s-1");
  EXPECT_EQ(kept->sessioninfo().token(), "token-of-s-1");
  EXPECT_EQ(kept->ipctoken(), "ipc-1");
}

TEST_F(SessionStateTest, ConsoleSessionIgnoresZeroAndOnlyResetClearsIt) {
  UpdateWinConsoleSession(3);
  UpdateWinConsoleSession(0);
  EXPECT_EQ(GetWinConsoleSession(), 3);
  UpdateWinConsoleSession(5);
  EXPECT_EQ(GetWinConsoleSession(), 5);
  ResetWinConsoleSession();
  EXPECT_EQ(GetWinConsoleSession(), 0);
}

// What an end of the active session leaves behind: no session, no token, the console session kept.
TEST_F(SessionStateTest, ItemsAreIndependent) {
  NewSessionConfig(MakeInfo("s-1"), "ipc-1");
  UpdateUserLaunchToken("launch-1");
  UpdateWinConsoleSession(2);

  ResetSessionConfig();
  EXPECT_FALSE(GetSessionConfig()->has_sessioninfo());
  EXPECT_EQ(GetUserLaunchToken(), "launch-1");
  ResetUserLaunchToken();

  EXPECT_EQ(GetUserLaunchToken(), "");
  EXPECT_EQ(GetWinConsoleSession(), 2);
}

// Writers and readers of all three items at once. Every record a reader sees is whole: either
// empty, or a session whose IPC token belongs to its own session id.
TEST_F(SessionStateTest, ConcurrentOperations) {
  constexpr int kRounds = 2000;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = "s-" + std::to_string(w) + "-" + std::to_string(i);
        NewSessionConfig(MakeInfo(id), "ipc-" + id);
        UpdateUserLaunchToken("launch-" + id);
        UpdateWinConsoleSession(i % 4);
        if (i % 3 == 0) {
          ResetSessionConfig();
          ResetUserLaunchToken();
        }
        if (i % 50 == 0) ResetWinConsoleSession();
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&torn] {
      for (int i = 0; i < kRounds; ++i) {
        auto config = GetSessionConfig();
        if (config->has_sessioninfo()) {
          if (!config->session_new() || config->ipctoken() != "ipc-" + config->sessioninfo().session_id()) {
            torn = true;
          }
        } else if (config->session_new() || !config->ipctoken().empty()) {
          torn = true;
        }
        const std::string token = GetUserLaunchToken();
        if (!token.empty() && token.rfind("launch-s-", 0) != 0) torn = true;
        const std::int64_t session = GetWinConsoleSession();
        if (session < 0 || session > 3) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace services
