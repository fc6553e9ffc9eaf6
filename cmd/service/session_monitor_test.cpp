/*
 * Drives the monitor with hand-made session messages and checks what it does to the app, the
 * session state and the log. The fixture's subscriber captures the monitor's queue; Deliver then
 * puts a message there and blocks until it is acknowledged, so most assertions can read finished
 * results without polling. Events() gives the order of the calls the doubles noted, Messages() and
 * Record() the log, and CurrentState() the session, console session and launch token. StartMonitor
 * has to run before Deliver, because queue_ is null until the first attempt to subscribe.
 */
#include "cmd/service/session_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "common/config/testenv.h"
#include "services/workflow_test_support.h"

namespace service {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using services::SessionInfo;
using services::testing::State;
using winsystem::User;

// A subscription that delivers nothing by itself: the test hands messages to the queue.
class NoSubscription : public platform::SessionSubscription {};

// The monitor does not read the session number carried here; it asks GetActiveConsoleSessionID, so
// ConsoleIs decides where the console is.
platform::SessionMessage ConsoleConnect(int64_t session) {
  return {platform::kSessionChangeMessage, platform::kConsoleConnectEvent, session};
}
platform::SessionMessage Unlock(int64_t session) {
  return {platform::kSessionChangeMessage, platform::kSessionUnlockEvent, session};
}

// The monitor over the workflow doubles, subscribed to a queue that the test feeds. Deliver hands
// one message over and returns once the monitor has acknowledged it, so everything the message
// caused (but the relaunch watch) has happened by then.
class SessionMonitorTest : public services::testing::WorkflowTest {
 protected:
  // The base is set up first, since the monitor is built from its members. The retry pause is cut
  // to 1 ms so that the tests of failing subscriptions go through many attempts quickly.
  void SetUp() override {
    WorkflowTest::SetUp();
    monitor_object_ = std::make_unique<windowsSessionMonitor>(
        SessionMonitorParts{.logger = logger_,
                            .system = monitor_,
                            .launcher = launcher_,
                            .remoteAssistAPI = api_,
                            .sessions = Masters(),
                            .subscribe = [this](platform::SessionMessageQueue& queue)
                                -> base::Result<std::unique_ptr<platform::SessionSubscription>> {
                              // Stored on failing attempts too, so StartMonitor returns after the
                              // first attempt, whether or not it succeeded.
                              queue_ = &queue;
                              int attempt = ++subscribe_attempts_;
                              // Attempts count from 1: with failing_subscriptions_ at 3, attempts
                              // 1 to 3 fail and the fourth subscribes.
                              if (subscribe_error_ && attempt <= failing_subscriptions_) {
                                return base::Error(*subscribe_error_);
                              }
                              return std::unique_ptr<platform::SessionSubscription>(std::make_unique<NoSubscription>());
                            },
                            .subscribeRetryPause = std::chrono::milliseconds(1)},
        signal_.get_token());
  }

  void TearDown() override {
    // Assigning an empty jthread requests stop on the old one and joins it. This must come before
    // the reset below, because that thread is running inside the monitor object.
    subscribed_ = std::jthread();
    monitor_object_.reset();
    WorkflowTest::TearDown();
  }

  // Runs StartWindowsSessionMonitor on a task of its own and waits until it has subscribed.
  void StartMonitor() {
    subscribed_ = std::jthread([this](std::stop_token life) { monitor_object_->StartWindowsSessionMonitor(life); });
    ASSERT_TRUE(services::testing::Eventually([this] { return queue_.load() != nullptr; }));
  }

  // Hands `message` to the monitor; true once it was acknowledged, false when nobody took it
  // within `patience`.
  bool Deliver(const platform::SessionMessage& message, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::stop_source give_up;
    // The predicate is constantly false, so give_up is raised when `patience` runs out, or when
    // the timer is stopped on return, by which time Deliver already has its answer. The timer is
    // declared after give_up and is therefore joined before give_up is destroyed.
    std::jthread timer([&](std::stop_token done) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, done, patience, [] { return false; })) give_up.request_stop();
    });
    return queue_.load()->Deliver(message, give_up.get_token());
  }

  // A silent session s1 whose app runs in the console session `console`.
  void ActivateSession(SessionInfo::SessionMode mode, int64_t console) {
    // These three stores are what the monitor reads and changes. The recognisable old launch token
    // lets a test tell whether a relaunch replaced it, emptied it or left it alone.
    services::NewSessionConfig(services::testing::Session("s1", mode), "ipc-s1");
    services::UpdateWinConsoleSession(console);
    services::UpdateUserLaunchToken("launch-token-old");
  }

  // Sets a default answer without expecting a call, so a test may call it again to move the
  // console.
  void ConsoleIs(uint32_t session) { ON_CALL(*monitor_, GetActiveConsoleSessionID()).WillByDefault(Return(session)); }

  // The first failing_subscriptions_ attempts to subscribe fail with subscribe_error_.
  std::optional<std::string> subscribe_error_;
  // Has an effect only with subscribe_error_ set; left at the maximum, the subscription then keeps
  // failing for the whole test.
  int failing_subscriptions_ = std::numeric_limits<int>::max();
  // Atomic, as is queue_, because the subscribing thread writes it while the test thread reads it.
  std::atomic<int> subscribe_attempts_{0};
  std::stop_source signal_;
  std::atomic<platform::SessionMessageQueue*> queue_{nullptr};
  std::unique_ptr<windowsSessionMonitor> monitor_object_;
  std::jthread subscribed_;
};

// The stored console session is 1 and the active one 2, so a relaunch would show up in Events() if
// the query were taken for a switch.
TEST_F(SessionMonitorTest, LogsTheSubscriptionAndTheQueryToEndTheSession) {
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  ConsoleIs(2);
  StartMonitor();
  EXPECT_TRUE(Deliver({platform::kQueryEndSessionMessage, 0, 0}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"calling register session notification...",
                                                  "log off or shutdown event received"}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(SessionMonitorTest, OtherMessagesAreAcknowledgedAndIgnored) {
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  ConsoleIs(2);
  StartMonitor();
  // The first three have the right kind but another event; the last has the event number of a
  // console connect under another kind, which shows that both values are checked.
  for (platform::SessionMessage message : std::vector<platform::SessionMessage>{
           {platform::kSessionChangeMessage, 2, 2},   // console disconnect
           {platform::kSessionChangeMessage, 7, 2},   // lock
           {platform::kSessionChangeMessage, 5, 2},   // logon
           {1024, platform::kConsoleConnectEvent, 2},  // another window message
       }) {
    EXPECT_TRUE(Deliver(message)) << message.kind << " " << message.first;
  }
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"calling register session notification..."});
  EXPECT_EQ(services::testing::CurrentState(), (State{"s1", 1, "launch-token-old"}));
}

// Walks through the ways checkForRelaunch gives up early: neither value stored, only the console
// session stored, and only the session configuration stored.
TEST_F(SessionMonitorTest, NothingHappensWithoutAnActiveSessionOrAStoredConsoleSession) {
  ConsoleIs(2);
  StartMonitor();
  // No session at all.
  EXPECT_TRUE(Deliver(ConsoleConnect(2)));
  // A session that ended: the end workflow leaves the console session stored.
  services::UpdateWinConsoleSession(1);
  EXPECT_TRUE(Deliver(Unlock(2)));
  // An active session without a console session.
  services::ResetWinConsoleSession();
  services::NewSessionConfig(services::testing::Session("s1"), "ipc-s1");
  EXPECT_TRUE(Deliver(ConsoleConnect(2)));

  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"calling register session notification..."});
  // The early return comes before the fields are added, so the logger must not have picked them
  // up.
  EXPECT_FALSE(logger_->CurrentFields().contains("session_id"));
}

// Prompted mode is the stricter choice here: were the comparison of 1 with 1 skipped, the session
// would be ended and its state lost.
TEST_F(SessionMonitorTest, TheSameConsoleSessionOnlyAddsTheSessionFields) {
  ActivateSession(SessionInfo::SESSION_MODE_PROMPTED, 1);
  ConsoleIs(1);
  StartMonitor();
  EXPECT_TRUE(Deliver(Unlock(1)));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"calling register session notification..."});
  ddlogger::Fields fields = logger_->CurrentFields();
  EXPECT_EQ(fields["session_id"], "s1");
  EXPECT_EQ(fields["organization_id"], "org-7");
  EXPECT_EQ(services::testing::CurrentState(), (State{"s1", 1, "launch-token-old"}));
}

// Covers the relaunch from the kill to the new launch token. The value 7 has no name of its own,
// so its number appears as the mode text, and it takes the relaunch branch because that branch
// excludes prompted mode alone.
TEST_F(SessionMonitorTest, ASwitchOutsidePromptedModeRelaunchesTheAppInTheNewConsoleSession) {
  common::config::ScopedEnv api_key("DD_API_KEY", "dd-client-token");
  const struct {
    SessionInfo::SessionMode mode;
    std::string name;
  } modes[] = {{SessionInfo::SESSION_MODE_SILENT, "SESSION_MODE_SILENT"},
               {SessionInfo::SESSION_MODE_MANAGEMENT, "SESSION_MODE_MANAGEMENT"},
               {static_cast<SessionInfo::SessionMode>(7), "7"}};
  // One monitor serves all the rounds. Each round puts the stored console session back to 1,
  // without which the second would find 2 equal to 2 and do nothing.
  StartMonitor();
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    ClearEvents();
    ActivateSession(m.mode, 1);
    ConsoleIs(2);
    // Starts as something other than empty, so that the check for an empty token below also proves
    // the request was made.
    std::string launch_token_during_request = "unset";
    User launched_user;
    std::string command_line;
    winsystem::EnvAdditions additions;
    // The action captures locals of this round by reference, so the expectations are verified and
    // cleared at the end of the loop body, before those locals go away.
    EXPECT_CALL(*launcher_, LaunchRUR(_, _, _, _))
        .WillOnce(Invoke([&](ddlogger::Logger, const User& user, const std::string& line,
                             const winsystem::EnvAdditions& env) -> base::Status {
          Note("launch " + std::to_string(user.ID));
          launched_user = user;
          command_line = line;
          additions = env;
          return std::nullopt;
        }));
    EXPECT_CALL(*api_, GetLaunchToken("s1", "2")).WillOnce(Invoke([&](const std::string&, const std::string&) {
      launch_token_during_request = services::GetUserLaunchToken();
      return base::Result<std::string>("launch-token-new");
    }));

    EXPECT_TRUE(Deliver(ConsoleConnect(2)));

    // The old app is killed before the new one starts.
    EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "launch 2"}));
    EXPECT_EQ(launched_user, (User{2, false}));
    EXPECT_EQ(command_line, "--args --id=s1 --mode=" + m.name +
                                " --validuntil=1700000000 --sessioninitiatorname=\"Ada Admin\""
                                " --sessioninitiatoremail=ada@example.com --organizationid=org-7");
    EXPECT_EQ(additions, (winsystem::EnvAdditions{{"ipctoken", "ipc-s1"}, {"ddClientToken", "dd-client-token"}}));
    // The old token was already gone while the new one was being requested.
    EXPECT_EQ(launch_token_during_request, "");
    EXPECT_EQ(services::testing::CurrentState(), (State{"s1", 2, "launch-token-new"}));
    EXPECT_TRUE(Ends().empty());
    EXPECT_TRUE(Logged("Launching RUR in new session"));
    nlohmann::json relaunch = Record("ReLaunching RUR");
    // checkForRelaunch put new_win_session on the shared logger, so the record written later by
    // relaunchRAAinActiveConsole carries it as well.
    EXPECT_EQ(relaunch.value("new_win_session", ""), "2");
    EXPECT_EQ(relaunch.value("win_session_id", ""), "2");
    EXPECT_EQ(relaunch.value("mode", ""), m.name);
    EXPECT_EQ(relaunch.value("session_initiator_name", ""), "Ada Admin");
    EXPECT_EQ(relaunch.value("valid_until", ""), "1700000000");
    EXPECT_EQ(relaunch.value("organization_id", ""), "org-7");
    EXPECT_EQ(relaunch.value("session_id", ""), "s1");
    EXPECT_FALSE(Logged("Could not relaunch RUR"));
    // The launch watch runs on its own task and may finish after the acknowledgement, hence the
    // polling.
    EXPECT_TRUE(services::testing::Eventually([this] { return Logged("RUR has been launched successfully"); }));
    ::testing::Mock::VerifyAndClearExpectations(launcher_.get());
    ::testing::Mock::VerifyAndClearExpectations(api_.get());
  }
}

TEST_F(SessionMonitorTest, ASwitchInPromptedModeEndsTheSessionWith309AndEmptiesTheState) {
  ActivateSession(SessionInfo::SESSION_MODE_PROMPTED, 1);
  ConsoleIs(2);
  StartMonitor();
  // The recorded end must carry this token, which holds only if the end is sent before the cookies
  // are reset.
  api_->SetToken("token-s1");
  EXPECT_TRUE(Deliver(Unlock(2)));

  // The app is killed in prompted mode too, but no launch follows.
  EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "end s1 309", "reset cookies"}));
  EXPECT_EQ(Ends(), (std::vector<services::testing::End>{
                        {"s1", 309,
                         "Your Darera Vidodu session ended as switching users is not supported in Vuvi Vodovi mode.",
                         "token-s1"}}));
  EXPECT_EQ(services::testing::CurrentState(), State{});
  EXPECT_TRUE(Logged("Attempting to relaunch RUR in new session in Prompted Mode. Not Allowed. Ending Session"));
  EXPECT_FALSE(Logged("Failed to end session"));
}

TEST_F(SessionMonitorTest, AFailedEndInPromptedModeIsLoggedAndTheStateEmptiedAllTheSame) {
  ActivateSession(SessionInfo::SESSION_MODE_PROMPTED, 1);
  ConsoleIs(2);
  // This action replaces the double's own, which is why no "end s1 309" is expected among the
  // events below.
  EXPECT_CALL(*api_, EndSession("s1", 309, _)).WillOnce(Return(base::Error("err http call: refused")));
  StartMonitor();
  EXPECT_TRUE(Deliver(ConsoleConnect(2)));
  EXPECT_EQ(Record("Failed to end session").value("error", ""), "err http call: refused");
  EXPECT_EQ(services::testing::CurrentState(), State{});
  EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "reset cookies"}));
}

// Windows answers 0xFFFFFFFF when no session is attached to the console. As an unsigned 32-bit
// value widened to 64 bits it stays 4294967295 and does not turn into -1.
TEST_F(SessionMonitorTest, TheNoSessionAnswerOfTheSystemIsUsedUnchanged) {
  StartMonitor();
  ConsoleIs(0xFFFFFFFF);
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  EXPECT_CALL(*launcher_, LaunchRUR(_, User{4294967295, false}, _, _))
      .WillOnce(Return(base::Error("error invoking CreateProcessAsUserW: no more files")));
  // The message names session 1, the same as the stored one, yet the monitor acts, because it
  // compares the system's answer and not the message.
  EXPECT_TRUE(Deliver(ConsoleConnect(1)));
  EXPECT_EQ(Events(), std::vector<std::string>{"kill"});
  EXPECT_EQ(services::GetWinConsoleSession(), 4294967295);
  EXPECT_EQ(Record("Launching RUR in new session").value("new_win_session", ""), "4294967295");

  ClearEvents();
  // Puts the stored session back to 1; it was left at 4294967295, which would equal the active one
  // and stop the second half at the comparison.
  ActivateSession(SessionInfo::SESSION_MODE_PROMPTED, 1);
  EXPECT_TRUE(Deliver(ConsoleConnect(1)));
  EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "end s1 309", "reset cookies"}));
}

// The error returns before the launch token is touched, so the old token remains, while the
// console session has already moved from 1 to 2.
TEST_F(SessionMonitorTest, AFailedLaunchIsLoggedAndLeavesTheSessionInTheNewConsoleSession) {
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  ConsoleIs(2);
  EXPECT_CALL(*launcher_, LaunchRUR(_, _, _, _)).WillOnce(Return(base::Error("create process as user: denied")));
  EXPECT_CALL(*api_, GetLaunchToken(_, _)).Times(0);
  StartMonitor();
  EXPECT_TRUE(Deliver(ConsoleConnect(2)));

  // The trailing space belongs to the logged message. The same failure is logged twice, first by
  // the relaunch itself and then, wrapped, by checkForRelaunch.
  EXPECT_EQ(Record("app launch failed ").value("error", ""), "create process as user: denied");
  EXPECT_EQ(Record("Could not relaunch RUR").value("error", ""), "app launch failed : create process as user: denied");
  EXPECT_EQ(Events(), std::vector<std::string>{"kill"});
  EXPECT_TRUE(Ends().empty());
  EXPECT_EQ(services::testing::CurrentState(), (State{"s1", 2, "launch-token-old"}));
}

TEST_F(SessionMonitorTest, NoLaunchTokenEndsTheSessionWith306AndKillsTheApp) {
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  ConsoleIs(3);
  EXPECT_CALL(*api_, GetLaunchToken("s1", "3")).WillOnce(Return(base::Error("err status code is not ok")));
  StartMonitor();
  EXPECT_TRUE(Deliver(ConsoleConnect(3)));

  // The first kill removes the app from the old console session, the second the one just launched
  // in session 3.
  EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "launch 3", "end s1 306", "kill"}));
  EXPECT_EQ(Ends().at(0).message, "Failed to launch the app in user 3 session");
  EXPECT_EQ(Record("Could not relaunch RUR").value("error", ""),
            "unable to call get launchtoken: err status code is not ok");
  // The session configuration stays stored after this end, unlike in prompted mode; the launch
  // token was emptied before the failed request.
  EXPECT_EQ(services::testing::CurrentState(), (State{"s1", 3, ""}));
}

TEST_F(SessionMonitorTest, TheRelaunchWaitsForTheWorkflowsLock) {
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  ConsoleIs(2);
  std::atomic<bool> workflow_running{false};
  std::atomic<bool> killed_during_workflow{false};
  // The flag is true only while the workflow holds the lock, so a kill that sees it set has run
  // alongside the workflow.
  ON_CALL(*launcher_, KillRUR()).WillByDefault(Invoke([&] {
    if (workflow_running) killed_during_workflow = true;
    Note("kill");
  }));
  StartMonitor();

  std::atomic<bool> entered{false};
  std::jthread workflow([&] {
    Masters()->RunExclusive([&] {
      workflow_running = true;
      entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      workflow_running = false;
    });
  });
  // Waits until the lock is held; otherwise the monitor could take it first and the test would
  // prove nothing.
  ASSERT_TRUE(services::testing::Eventually([&] { return entered.load(); }));
  EXPECT_TRUE(Deliver(ConsoleConnect(2)));
  EXPECT_FALSE(killed_during_workflow);
  EXPECT_EQ(Events(), (std::vector<std::string>{"kill", "launch 2"}));
}

// The first delivery proves that the task was running, so the refusal of the second can be put
// down to the signal.
TEST_F(SessionMonitorTest, TheStopSignalEndsTheHandlingTask) {
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  ConsoleIs(2);
  StartMonitor();
  EXPECT_TRUE(Deliver({platform::kQueryEndSessionMessage, 0, 0}));
  // Runs the monitor's stop callback on this thread, so the handling task's token is already
  // stopped when the next message is offered.
  signal_.request_stop();
  EXPECT_FALSE(Deliver(ConsoleConnect(2), std::chrono::milliseconds(300)));
  EXPECT_TRUE(Events().empty());
}

// The subscription is still made, since StartWindowsSessionMonitor watches `life` and not this
// signal; what is missing is a task to take the message, so Deliver gives up after 300 ms.
TEST_F(SessionMonitorTest, ARaisedStopSignalBeforeTheStartEndsTheHandlingTaskAtOnce) {
  signal_.request_stop();
  StartMonitor();
  EXPECT_FALSE(Deliver({platform::kQueryEndSessionMessage, 0, 0}, std::chrono::milliseconds(300)));
  EXPECT_FALSE(Logged("log off or shutdown event received"));
}

TEST_F(SessionMonitorTest, AFailedSubscriptionIsLoggedOnceAndTriedAgainUntilItHolds) {
  // Remote Desktop Services not running yet: RPC_S_INVALID_BINDING.
  subscribe_error_ = "WTSRegisterSessionNotification: The binding handle is invalid.";
  failing_subscriptions_ = 3;
  StartMonitor();
  // StartMonitor may return after the first failed attempt, so the success has to be awaited
  // separately.
  ASSERT_TRUE(services::testing::Eventually([this] { return Logged("registered session notification"); }));
  // Three failures and the attempt that succeeded.
  EXPECT_EQ(subscribe_attempts_, 4);
  EXPECT_EQ(std::ranges::count(Messages(), "could not register session notification"), 1);
  EXPECT_EQ(Record("could not register session notification").value("error", ""),
            "WTSRegisterSessionNotification: The binding handle is invalid.");

  // The monitor works.
  ActivateSession(SessionInfo::SESSION_MODE_SILENT, 1);
  ConsoleIs(2);
  // Shows that the handling task started before the failed attempts is still taking messages.
  ASSERT_TRUE(Deliver(ConsoleConnect(2)));
  EXPECT_EQ(services::GetWinConsoleSession(), 2);
}

TEST_F(SessionMonitorTest, TheAttemptsEndWithTheProcesssLife) {
  subscribe_error_ = "WTSRegisterSessionNotification: access denied";
  StartMonitor();
  // Several failures must have happened for the single log record below to mean anything.
  ASSERT_TRUE(services::testing::Eventually([this] { return subscribe_attempts_ >= 3; }));
  subscribed_ = std::jthread();  // ends `life` and waits for StartWindowsSessionMonitor to return
  int attempts = subscribe_attempts_;
  EXPECT_EQ(std::ranges::count(Messages(), "could not register session notification"), 1);
  EXPECT_FALSE(Logged("registered session notification"));
  EXPECT_EQ(subscribe_attempts_, attempts);
}

}  // namespace
}  // namespace service
