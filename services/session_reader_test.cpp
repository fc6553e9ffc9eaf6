#include "services/session_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "services/session_state.h"

namespace services {
namespace {

class SessionStateReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionConfig();
    ResetUserLaunchToken();
  }
  void TearDown() override { SetUp(); }

  SessionStateReader reader_;
};

std::shared_ptr<const SessionInfo> Info(const std::string& id) {
  auto info = std::make_shared<SessionInfo>();
  info->set_session_id(id);
  return info;
}

// The reader is made once and follows the store through every change.
TEST_F(SessionStateReaderTest, FollowsTheStore) {
  EXPECT_EQ(reader_.UserLaunchToken(), "");
  EXPECT_EQ(reader_.ActiveSessionId(), std::nullopt);

  NewSessionConfig(Info("s-1"), "ipc-1");
  UpdateUserLaunchToken("launch-1");
  EXPECT_EQ(reader_.ActiveSessionId(), std::optional<std::string>("s-1"));
  EXPECT_EQ(reader_.UserLaunchToken(), "launch-1");

  NewSessionConfig(Info("s-2"), "ipc-2");
  UpdateUserLaunchToken("launch-2");
  EXPECT_EQ(reader_.ActiveSessionId(), std::optional<std::string>("s-2"));
  EXPECT_EQ(reader_.UserLaunchToken(), "launch-2");

  ResetSessionConfig();
  ResetUserLaunchToken();
  EXPECT_EQ(reader_.ActiveSessionId(), std::nullopt);
  EXPECT_EQ(reader_.UserLaunchToken(), "");
}

// A session whose id is empty is still a session: active means having a sessionInfo.
TEST_F(SessionStateReaderTest, AnEmptySessionIdIsAnActiveSession) {
  NewSessionConfig(Info(""), "ipc");
  EXPECT_EQ(reader_.ActiveSessionId(), std::optional<std::string>(""));
}

}  // namespace
}  // namespace services
