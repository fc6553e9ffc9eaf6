#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

#include "common/base/panic.h"
#include "services/workflow_test_support.h"

namespace services::testing {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// An end directive never talks to the remote-assist service beyond emptying the client's cookies.
class EndWorkflow : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    EXPECT_CALL(*api_, EndSession(_, _, _)).Times(0);
    EXPECT_CALL(*api_, JoinSession(_)).Times(0);
    EXPECT_CALL(*api_, GetLaunchToken(_, _)).Times(0);
    EXPECT_CALL(*api_, SetToken(_)).Times(0);
    EXPECT_CALL(*api_, SetNewBaseURLFromToken(_)).Times(0);
  }

  base::Status EndDirective(const std::string& id) { return Masters()->EndSessionMaster(Ctx(), EndOf(id)); }
};

TEST_F(EndWorkflow, WithoutAnActiveSessionItOnlyLogs) {
  UpdateWinConsoleSession(3);
  EXPECT_CALL(*launcher_, KillRUR()).Times(0);
  EXPECT_CALL(*launcher_, UploadLatestLogFile(_)).Times(0);
  EXPECT_CALL(*api_, ResetCookie()).Times(0);

  EXPECT_EQ(EndDirective("s-1"), std::nullopt);
  EXPECT_EQ(Record("received session end request").value("session_id", ""), "s-1");
  EXPECT_TRUE(Logged("Active manual session detected"));
  EXPECT_EQ(CurrentState(), (State{"", 3, ""}));
}

TEST_F(EndWorkflow, AnotherActiveSessionGoesOnUntouched) {
  ActivateEarlierSession(Session("s-1"), 3, "lt-1");
  EXPECT_CALL(*launcher_, KillRUR()).Times(0);
  EXPECT_CALL(*launcher_, VerifyRURStatus(_)).Times(0);
  EXPECT_CALL(*launcher_, UploadLatestLogFile(_)).Times(0);
  EXPECT_CALL(*api_, ResetCookie()).Times(0);

  EXPECT_EQ(EndDirective("s-2"), std::nullopt);
  nlohmann::json detected = Record("Active session detected");
  EXPECT_EQ(detected.value("session_id", ""), "s-2");
  EXPECT_EQ(detected.value("active_session_id", ""), "s-1");
  EXPECT_EQ(CurrentState(), (State{"s-1", 3, "lt-1"}));
}

TEST_F(EndWorkflow, TheActiveSessionEndsAndItsLogTailIsShipped) {
  ActivateEarlierSession(Session("s-1", SessionInfo::SESSION_MODE_MANAGEMENT), 3, "lt-1");
  EXPECT_CALL(*api_, ResetCookie()).Times(1);
  EXPECT_CALL(*launcher_, UploadLatestLogFile("SESSION_MODE_MANAGEMENT")).WillOnce(Return(base::Result<std::string>("line 1\nline 2")));

  EXPECT_EQ(EndDirective("s-1"), std::nullopt);
  EXPECT_EQ(CurrentState(), (State{"", 3, ""})) << "the console session keeps the ended session's number";
  EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "reset cookies"}));
  EXPECT_TRUE(Logged("kill rur"));

  masters_.reset();  // waits for the upload
  nlohmann::json shipped = Record("line 1\nline 2");
  EXPECT_EQ(shipped.value("level", ""), "info");
  EXPECT_EQ(shipped.value("file_logs", ""), "true");
  EXPECT_EQ(shipped.value("mode", ""), "SESSION_MODE_MANAGEMENT");
  // The marks belong to the upload's record only: later records of the service carry neither.
  const ddlogger::Fields after = logger_->CurrentFields();
  EXPECT_FALSE(after.contains("file_logs"));
  EXPECT_FALSE(after.contains("mode"));
}

TEST_F(EndWorkflow, TheAppIsKilledWhenItRunsOrWhenThatCannotBeTold) {
  struct Case {
    std::string name;
    winsystem::RURStatus status;
    bool kill;
  };
  for (const Case& c : std::vector<Case>{
           {"running", {true, std::nullopt}, true},
           {"not running", {false, std::nullopt}, false},
           {"check failed", {false, base::Error("cmd1 tasklist start failed with error denied")}, true},
       }) {
    SCOPED_TRACE(c.name);
    ClearEvents();
    ActivateEarlierSession(Session("s-1"), 3, "lt-1");
    EXPECT_CALL(*launcher_, VerifyRURStatus(true)).WillOnce(Return(c.status));
    EXPECT_EQ(EndDirective("s-1"), std::nullopt);
    EXPECT_EQ(Events(), (c.kill ? std::vector<std::string>{"kill", "reset cookies"}
                                : std::vector<std::string>{"reset cookies"}));
    EXPECT_EQ(CurrentState(), (State{"", 3, ""}));
  }
}

TEST_F(EndWorkflow, AFailedUploadIsLoggedAndTheEndStillHappens) {
  ActivateEarlierSession(Session("s-1"), 3, "lt-1");
  ON_CALL(*launcher_, UploadLatestLogFile(_)).WillByDefault(Return(base::Error("no log files found")));
  EXPECT_EQ(EndDirective("s-1"), std::nullopt);
  EXPECT_EQ(CurrentState(), (State{"", 3, ""}));
  masters_.reset();
  EXPECT_EQ(Record("Failed to upload the latest log file").value("error", ""), "no log files found");
  EXPECT_FALSE(logger_->CurrentFields().contains("file_logs"));
}

TEST_F(EndWorkflow, AnUploadWithoutAThreadIsLoggedAndTheEndStillHappens) {
  options_.startThread = [](std::function<void()>) -> base::Result<std::thread> {
    return base::Error("cannot start a thread: Resource temporarily unavailable");
  };
  ActivateEarlierSession(Session("s-1"), 3, "lt-1");
  EXPECT_CALL(*launcher_, UploadLatestLogFile(_)).Times(0);
  EXPECT_EQ(EndDirective("s-1"), std::nullopt);
  EXPECT_EQ(Record("Failed to upload the latest log file").value("error", ""),
            "cannot start a thread: Resource temporarily unavailable");
  EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "reset cookies"}));
  EXPECT_EQ(CurrentState(), (State{"", 3, ""}));
}

TEST_F(EndWorkflow, AnUploadThatThrowsEndsQuietly) {
  for (bool panic : {true, false}) {
    ActivateEarlierSession(Session("s-1"), 3, "lt-1");
    EXPECT_CALL(*launcher_, UploadLatestLogFile(_)).WillOnce(Invoke([panic](const std::string&) -> base::Result<std::string> {
      if (panic) throw base::Panic("upload blew up");
      throw std::runtime_error("upload blew up");
    }));
    EXPECT_EQ(EndDirective("s-1"), std::nullopt);
    masters_.reset();
    EXPECT_EQ(CurrentState(), (State{"", 3, ""}));
  }
}

TEST_F(EndWorkflow, TheUploadUsesTheRecordItWasGivenAfterTheStateIsEmptied) {
  ActivateEarlierSession(Session("s-1", SessionInfo::SESSION_MODE_PROMPTED), 3, "lt-1");
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  EXPECT_CALL(*launcher_, UploadLatestLogFile("SESSION_MODE_PROMPTED")).WillOnce(Invoke([&](const std::string&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended; });
    return base::Result<std::string>("tail");
  }));

  EXPECT_EQ(EndDirective("s-1"), std::nullopt);
  EXPECT_EQ(CurrentState(), (State{"", 3, ""}));
  {
    std::lock_guard lock(mu);
    ended = true;
  }
  cv.notify_all();
  masters_.reset();
  EXPECT_EQ(Record("tail").value("mode", ""), "SESSION_MODE_PROMPTED");
}

TEST_F(EndWorkflow, ASecondEndForTheSameSessionFindsNoActiveSession) {
  ActivateEarlierSession(Session("s-1"), 3, "lt-1");
  EXPECT_CALL(*launcher_, KillRUR()).Times(1);
  EXPECT_EQ(EndDirective("s-1"), std::nullopt);
  EXPECT_FALSE(Logged("Active manual session detected"));
  EXPECT_EQ(EndDirective("s-1"), std::nullopt);
  EXPECT_TRUE(Logged("Active manual session detected"));
}

}  // namespace
}  // namespace services::testing
