/*
 * Drives UpdateSessionMaster, which starts a remote session and takes over from an active one, and
 * checks what it sends, logs, kills, returns and leaves stored. Two tables feed parameterized
 * tests: one for the ways a start can end, one for a stop that arrives during a step. A row
 * changes the answers of the mocks, then a shared body runs one start and compares the result with
 * the row. The single tests after them cover clean-up order, launch arguments, log records, token
 * retries, the secure attention sequence and the launch watch, and the last one uses the real
 * client against a simulator. Mock answers and options_ are set before the start they are meant to
 * affect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <optional>

#include "common/config/testenv.h"
#include "http/client.h"
#include "services/ra_sim_test_support.h"
#include "services/workflow_test_support.h"

namespace services::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Invoke;
using ::testing::Return;

// The doubles of one test, for the table rows that change their answers.
struct Doubles {
  // References, because the rows are built outside the fixture and cannot capture its mocks; the
  // test body passes its own in when it runs the row. They must not be kept beyond that test.
  MockSystemState& monitor;
  MockSystemLauncher& launcher;
  MockRemoteAssistAPI& api;
  MockTokenBuilder& builder;
};

// The address is that of the administrator who starts the new session, not of the one who loses
// the old. The texts are compared whole, so a changed word or line break fails the rows that use
// them.
const char* const kTakenOverByAda =
    "Your Darera Vidodu session has ended.\nAnother administrator (ada@example.com) has initiated a new session "
    "with this device, which has terminated your current session.";
// Goes with code 300, whether the mode is prompted or silent.
const char* const kNoUser =
    "Failed to launch the app on the device (user has not logged in the device). Notify the user to login into "
    "device and try again.";
// Goes with code 303; the cause itself, such as the failed enumeration, is found in the returned
// error and not in this text.
const char* const kUserListFailed = "Failed to launch the app on the device (an internal error occurred on the device).";

// Every way out of a start, begun while session "old" (console session 7, launch token "old-lt")
// is active: the ends sent, the kills, the error returned and the state afterwards.
struct ExitCase {
  // Becomes part of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  std::string name;
  SessionInfo::SessionMode mode;
  // Runs after the old session is made active and before the start. It may also set expectations,
  // such as a call that must not happen.
  std::function<void(Doubles&)> arrange;
  // Compared in order and in full: session id, code, message and the token the end was sent with.
  std::vector<End> ends;
  // Counts the events that read exactly "kill". Force connect accounts for one; a second means the
  // app launched by this start was ended again after a later step failed.
  int kills;
  std::string error;  // empty: success
  // Session id, the user session it runs in, and the launch token, in that order.
  State after;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the row as
// raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// The last field is the token the client holds when the end is sent. The tables give the client
// none for the old session; the force connect test below sets one and sees it here.
const End kOldTakenOver{"old", 307, kTakenOverByAda, ""};
// An end of the new session carries that session's own token, even when the start fails before the
// join.
End NewEnd(uint32_t code, std::string message) { return End{"new", code, std::move(message), "token-new"}; }

// The failing rows follow the order of the steps: app check, force connect, choice of user, IPC
// token, launch, join, launch token. The expected state shows how far a start came: untouched,
// then emptied, then the new id with the old user session 7, then the new id with the chosen user
// session.
std::vector<ExitCase> ExitCases() {
  // Builds an arrange function that answers with a fixed user list. The inner lambda copies the
  // list, since the parameter is gone by the time the row runs. The second value of a user is true
  // when that user's session is unlocked.
  auto users = [](std::vector<User> list) {
    return [list](Doubles& d) { ON_CALL(d.monitor, GetLoggedInUsers()).WillByDefault(Return(list)); };
  };
  // The app check comes before force connect, so a missing app leaves the earlier session running,
  // with no kill and its state intact.
  const State old_state{"old", 7, "old-lt"};
  // Force connect clears the session id and launch token but leaves the user session number, hence
  // the 7.
  const State emptied{"", 7, ""};
  return {
      {"AppNotInstalled", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) { ON_CALL(d.launcher, DoesExeExist()).WillByDefault(Return(false)); },
       {NewEnd(308, "Failed to launch the app on the device with error (Darera vidodu executable not found).")}, 0,
       "RUR application does not exist", old_state},
      {"PromptedUserListUnreadable", SessionInfo::SESSION_MODE_PROMPTED,
       [](Doubles& d) {
         // The list is read after force connect, so the old session is already ended and its app
         // killed when this fails. The new session is then ended as well, with 303.
         ON_CALL(d.monitor, GetLoggedInUsers()).WillByDefault(Return(base::Error("WTSEnumerateSessions failed")));
       },
       {kOldTakenOver, NewEnd(303, kUserListFailed)}, 1, "WTSEnumerateSessions failed", emptied},
      {"SilentUserListUnreadable", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) {
         // Silent mode picks the console session, yet it reads the list too, so an unreadable list
         // stops it just as it stops prompted mode.
         ON_CALL(d.monitor, GetLoggedInUsers()).WillByDefault(Return(base::Error("WTSEnumerateSessions failed")));
       },
       {kOldTakenOver, NewEnd(303, kUserListFailed)}, 1, "WTSEnumerateSessions failed", emptied},
      {"PromptedNobodyLoggedOn", SessionInfo::SESSION_MODE_PROMPTED, users({}),
       {kOldTakenOver, NewEnd(300, kNoUser)}, 1, "no user is logged on", emptied},
      {"SilentNobodyLoggedOnAndConsoleZero", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) {
         ON_CALL(d.monitor, GetLoggedInUsers()).WillByDefault(Return(std::vector<User>{}));
         // An empty list alone does not fail a silent start; the row with console session 4 below
         // succeeds with one. It takes the console number 0 as well to give "no user is logged
         // on".
         ON_CALL(d.monitor, GetActiveConsoleSessionID()).WillByDefault(Return(0u));
       },
       {kOldTakenOver, NewEnd(300, kNoUser)}, 1, "no user is logged on", emptied},
      {"PromptedAllLocked", SessionInfo::SESSION_MODE_PROMPTED, users({{1, false}, {2, false}}),
       {kOldTakenOver,
        NewEnd(302,
               "Failed to launch the app on the device (the device is locked). Notify the user to unlock the device "
               "and try again.")},
       1, "no user is currently active", emptied},
      {"PromptedTwoUnlocked", SessionInfo::SESSION_MODE_PROMPTED, users({{1, true}, {2, true}}),
       {kOldTakenOver, NewEnd(301, "Failed to launch the app on the device (multiple users are logged in the device).")},
       1, "multiple users currently logged-in", emptied},
      {"IPCTokenFailed", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) { ON_CALL(d.builder, GenerateJWT(_)).WillByDefault(Return(base::Error("no random"))); },
       {kOldTakenOver}, 1, "error generating JWT token", emptied},
      {"LaunchFailed", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) {
         // The new id is stored before the launch and the user session after it, so the state
         // reads "new" with the old 7. No app came up, so the one kill is that of force connect.
         // The returned error keeps the cause, while the message sent says just "internal agent
         // error".
         ON_CALL(d.launcher, LaunchRUR(_, _, _, _))
             .WillByDefault(Return(base::Error("error invoking CreateProcessAsUserW: refused")));
       },
       {kOldTakenOver, NewEnd(308, "Failed to launch the app on the device with error (internal agent error).")}, 1,
       "app launch failed, error invoking CreateProcessAsUserW: refused", State{"new", 7, ""}},
      {"JoinFailed", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) { ON_CALL(d.api, JoinSession(_)).WillByDefault(Return(base::Error("err http call j : 500"))); },
       {kOldTakenOver, NewEnd(305, "Failed to launch the app on the device")}, 2,
       "unable to join session err http call j : 500", State{"new", 1, ""}},
      {"BadSessionToken", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) {
         // Reading the token comes before the join and fails as part of it: same code 305 and same
         // second kill as a refused join, but with "parsing token" in the error.
         ON_CALL(d.api, SetNewBaseURLFromToken(_)).WillByDefault(Return(base::Error("token is malformed")));
         // Joining after a bad token would go to a base URL that was not taken from it, so the
         // call must not happen.
         EXPECT_CALL(d.api, JoinSession(_)).Times(0);
       },
       {kOldTakenOver, NewEnd(305, "Failed to launch the app on the device")}, 2,
       "unable to join session err parsing token: token is malformed", State{"new", 1, ""}},
      {"JoinFailedAndTheEndIsRefused", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) {
         ON_CALL(d.api, JoinSession(_)).WillByDefault(Return(base::Error("err http call j : 500")));
         // Matches the id "new" alone, so the end of "old" still gets the fixture's answer and is
         // recorded. With this end refused the kill count stays at 1: the second kill follows a
         // successful end.
         ON_CALL(d.api, EndSession("new", _, _)).WillByDefault(Return(base::Error("err http call e : 503")));
       },
       {kOldTakenOver}, 1, "unable to join session err http call j : 500", State{"new", 1, ""}},
      {"LaunchTokenFailed", SessionInfo::SESSION_MODE_SILENT,
       [](Doubles& d) {
         // Exactly three tries, then the start gives up with 306. The user session goes to the API
         // as text, and the message of the end names it again.
         EXPECT_CALL(d.api, GetLaunchToken("new", "1")).Times(3).WillRepeatedly(Return(base::Error("no token")));
       },
       {kOldTakenOver, NewEnd(306, "Failed to launch the app in user 1 session")}, 2,
       "unable to get launchtoken unable to call get launchtoken: no token", State{"new", 1, ""}},
      {"SilentSuccess", SessionInfo::SESSION_MODE_SILENT, [](Doubles&) {}, {kOldTakenOver}, 1, "",
       State{"new", 1, "launch-token-new"}},
      {"PromptedChoosesTheOneUnlockedUser", SessionInfo::SESSION_MODE_PROMPTED, users({{1, false}, {2, true}}),
       {kOldTakenOver}, 1, "", State{"new", 2, "launch-token-new"}},
      {"ManagementChoosesTheConsoleLikeSilent", SessionInfo::SESSION_MODE_MANAGEMENT,
       [](Doubles& d) {
         // The list holds session 3 and the console is 5. The expected state has 5, which shows
         // that the list does not decide in this mode.
         ON_CALL(d.monitor, GetLoggedInUsers()).WillByDefault(Return(std::vector<User>{{3, true}}));
         ON_CALL(d.monitor, GetActiveConsoleSessionID()).WillByDefault(Return(5u));
       },
       {kOldTakenOver}, 1, "", State{"new", 5, "launch-token-new"}},
      {"AModeWithoutANameChoosesLikeSilent", static_cast<SessionInfo::SessionMode>(7),
       [](Doubles& d) {
         // The value 7 is cast from outside the named modes. With an empty list and console
         // session 4 the start succeeds in session 4, so an unknown mode takes the silent path and
         // not the prompted one.
         ON_CALL(d.monitor, GetLoggedInUsers()).WillByDefault(Return(std::vector<User>{}));
         ON_CALL(d.monitor, GetActiveConsoleSessionID()).WillByDefault(Return(4u));
       },
       {kOldTakenOver}, 1, "", State{"new", 4, "launch-token-new"}},
  };
}

class StartExit : public WorkflowTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StartExit, EndsKillsReturnsAndLeavesTheState) {
  const ExitCase& c = GetParam();
  // Gives the start something to take over; the 7 and "old-lt" in the expected states come from
  // here.
  ActivateEarlierSession(Session("old"), 7, "old-lt");
  Doubles doubles{*monitor_, *launcher_, *api_, *builder_};
  c.arrange(doubles);

  base::Status err = Masters()->UpdateSessionMaster(Ctx(), Session("new", c.mode));

  // A status is an empty optional on success, which maps to the empty error text of the rows.
  EXPECT_EQ(err ? err->message() : "", c.error);
  EXPECT_EQ(Ends(), c.ends);
  // Kept in a variable because begin and end must come from the same vector.
  std::vector<std::string> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "kill"), c.kills) << ::testing::PrintToString(events);
  EXPECT_EQ(CurrentState(), c.after);
}

// The second argument names each test after its row instead of its index, so a failure or a filter
// can refer to the step.
INSTANTIATE_TEST_SUITE_P(EveryExit, StartExit, ::testing::ValuesIn(ExitCases()),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// A stop that comes while a start is at one step: the start goes no further than the next step,
// ends the session through that step's failure path, and a kill it makes is bounded.
struct StopCase {
  std::string name;
  // Makes the double of one step stop the service (cancel `stop`) when it is called.
  std::function<void(Doubles&, base::Context stop)> arrange;
  // The code of the last end also tells the test body whether an app had been launched and must be
  // killed, so the end of the new session has to stay last.
  std::vector<End> ends;
  std::vector<std::string> absent;  // events that must not happen (a kill without bound is not
                                    // one: force connect ends the old app before the stop)
  std::string error;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::vector<StopCase> StopCases() {
  // Once a stop has come, a kill is recorded with its time limit. That makes it a different event
  // from the plain "kill" of force connect.
  const std::string kill = "kill within 2000 ms";
  return {
      {"WhileTheUserIsChosen",
       [](Doubles& d, base::Context stop) {
         // The context is captured by copy; copies share one cancellation, so cancelling here
         // reaches the service. The list returned is good, which leaves the stop as the sole
         // reason for the failure. Nothing was launched yet, so no bounded kill may follow.
         ON_CALL(d.monitor, GetLoggedInUsers()).WillByDefault(Invoke([stop] {
           stop.Cancel();
           return base::Result<std::vector<User>>(std::vector<User>{{1, true}});
         }));
       },
       {kOldTakenOver, NewEnd(308, "Failed to launch the app on the device with error (internal agent error).")},
       {"launch 1", "join new", kill},
       "app launch failed, context canceled"},
      {"WhileTheAppIsLaunched",
       [](Doubles& d, base::Context stop) {
         // The launch reports success although the stop has come. The start must notice before the
         // join, and since an app is now running it ends the session with 305 and kills the app.
         ON_CALL(d.launcher, LaunchRUR(_, _, _, _)).WillByDefault(Invoke([stop] {
           stop.Cancel();
           return base::Status();
         }));
       },
       {kOldTakenOver, NewEnd(305, "Failed to launch the app on the device")},
       {"join new"},
       "unable to join session context canceled"},
      {"WhileTheJoinIsOnTheWire",
       [](Doubles& d, base::Context stop) {
         // Here the step in progress fails by itself, as a cancelled request would, and its text
         // reaches the caller behind the usual join prefix.
         ON_CALL(d.api, JoinSession(_)).WillByDefault(Invoke([stop](const std::string&) {
           stop.Cancel();
           return base::Status(base::Error("err http call j : context canceled"));
         }));
       },
       {kOldTakenOver, NewEnd(305, "Failed to launch the app on the device")},
       {},
       "unable to join session err http call j : context canceled"},
      {"WhileTheFirstLaunchTokenIsFetched",
       [](Doubles& d, base::Context stop) {
         // WillOnce allows a single call, so a retry after the stop fails the test; without a stop
         // there would be three tries. The expected error is the plain "context canceled", not the
         // text returned here.
         EXPECT_CALL(d.api, GetLaunchToken("new", "1")).WillOnce(Invoke([stop](const std::string&, const std::string&) {
           stop.Cancel();
           return base::Result<std::string>(base::Error("err http call t : context canceled"));
         }));
       },
       {kOldTakenOver, NewEnd(306, "Failed to launch the app in user 1 session")},
       {},
       "unable to get launchtoken unable to call get launchtoken: context canceled"},
  };
}

class StopDuringStart : public WorkflowTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringStart, GoesNoFurtherEndsTheSessionAndBoundsTheKill) {
  const StopCase& c = GetParam();
  ActivateEarlierSession(Session("old"), 7, "old-lt");
  base::Context stop;
  // Must be set before Masters() is first called, so that the session master works with this
  // context.
  options_.stopping = stop;
  Doubles doubles{*monitor_, *launcher_, *api_, *builder_};
  c.arrange(doubles, stop);

  base::Status err = Masters()->UpdateSessionMaster(Ctx(), Session("new"));

  EXPECT_EQ(err ? err->message() : "", c.error);
  EXPECT_EQ(Ends(), c.ends);
  const std::vector<std::string> events = Events();
  for (const std::string& event : c.absent) {
    // Events are matched as whole strings, so a plain "kill" does not count as the bounded one.
    EXPECT_EQ(std::count(events.begin(), events.end(), event), 0) << event << " in " << ::testing::PrintToString(events);
  }
  // Codes 305 and 306 are sent after the launch, when there is an app to end. Code 308 in this
  // table comes before it, and that row lists the bounded kill as absent.
  if (c.ends.back().code == 305 || c.ends.back().code == 306) {
    EXPECT_EQ(events.back(), "kill within 2000 ms") << "the app the start launched is ended, within a bound";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StopDuringStart, ::testing::ValuesIn(StopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

using StartWorkflow = WorkflowTest;

TEST_F(StartWorkflow, AStopDuringForceConnectEndsTheOldSessionAndSkipsTheCleanUpWaits) {
  ActivateEarlierSession(Session("old"), 7, "old-lt");
  base::Context stop;
  options_.stopping = stop;
  // Replaces the fixture's answer for "old", so it notes the event itself for the order check
  // below. The end succeeds; just the steps after it see the stop.
  ON_CALL(*api_, EndSession("old", _, _)).WillByDefault(Invoke([this, stop](const std::string&, uint32_t, const std::string&) {
    Note("end old 307");
    stop.Cancel();
    return base::Status();
  }));

  base::Status err = Masters()->UpdateSessionMaster(Ctx(), Session("new"));

  ASSERT_NE(err, std::nullopt);
  EXPECT_EQ(err->message(), "app launch failed, context canceled");
  const std::vector<std::string> events = Events();
  // Guards the range of three taken next, which would run past the end of a shorter list.
  ASSERT_GE(events.size(), 3u);
  // The kill and the cookie reset still happen after the stop, but the kill is bounded because the
  // stop came before it.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"end old 307", "kill within 2000 ms", "reset cookies"}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "wait for the app to go"), 0);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(StartWorkflow, ALaunchWatchWithoutAThreadIsLoggedAndTheStartSucceeds) {
  // Makes the thread for the launch watch unavailable. The error appears in the same record that a
  // failed poll writes, and the start still stores its launch token.
  options_.startThread = [](std::function<void()>) -> base::Result<std::thread> {
    return base::Error("cannot start a thread: Resource temporarily unavailable");
  };
  ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);
  EXPECT_EQ(Record("Failed to get RUR active status").value("error", ""),
            "cannot start a thread: Resource temporarily unavailable");
  EXPECT_EQ(CurrentState(), (State{"new", 1, "launch-token-new"}));
}


TEST_F(StartWorkflow, ForceConnectEndsTheActiveSessionAndCleansUpBeforeTheUserIsChosen) {
  // The clean-up must be the same without an active session, apart from the end that is sent,
  // because an app may be left over.
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "with an active session" : "without an active session");
    // The previous round left "new" as the active session, which would count as a session to take
    // over.
    ResetState();
    ClearEvents();
    if (active) ActivateEarlierSession(Session("old"), 7, "old-lt");
    api_->SetToken("token-old");  // the client still holds the old session's token
    // Taken while the user is being chosen; after the start the state already describes the new
    // session and the emptied one could no longer be seen.
    std::optional<State> at_choice;
    // Each round adds an expectation. GoogleMock tries the newest first, so the second round does
    // not run into the used-up one of the first.
    EXPECT_CALL(*monitor_, GetLoggedInUsers()).WillOnce(Invoke([&] {
      at_choice = CurrentState();
      Note("choose the user");
      return base::Result<std::vector<User>>(std::vector<User>{{1, true}});
    }));

    ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new", SessionInfo::SESSION_MODE_MANAGEMENT,
                                                            "grace@example.com")),
              std::nullopt);

    std::vector<std::string> cleanup = {"kill", "reset cookies", "wait for the app to go", "choose the user",
                                        "launch 1"};
    if (active) cleanup.insert(cleanup.begin(), "end old 307");
    std::vector<std::string> events = Events();
    ASSERT_GE(events.size(), cleanup.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + cleanup.size()), cleanup);
    // The user session number survives the emptying: 7 from the earlier session, or 0 when the
    // state was just reset.
    EXPECT_EQ(at_choice, (State{"", active ? 7 : 0, ""})) << "the state is emptied before the user is chosen";
    if (active) {
      ASSERT_FALSE(Ends().empty());
      EXPECT_EQ(Ends().front(),
                (End{"old", 307,
                     "Your Darera Vidodu session has ended.\nAnother administrator (grace@example.com) has initiated "
                     "a new session with this device, which has terminated your current session.",
                     "token-old"}));
      EXPECT_EQ(Record("Force Connect mode: Ending the active session").value("session_taken_over", ""), "old");
    }
    // Exactly one pause for the whole start, made during the clean-up.
    EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>{500ms});
    // Makes the next round begin with a fresh session master; the recorded pauses are cleared as
    // well, or the second round would see two.
    masters_.reset();
    pauses_.clear();
  }
}

TEST_F(StartWorkflow, AFailedForceConnectEndAndAnAppThatWillNotGoAreLoggedAndTheStartGoesOn) {
  ActivateEarlierSession(Session("old"), 7, "old-lt");
  ON_CALL(*api_, EndSession("old", _, _)).WillByDefault(Return(base::Error("err http call e : 401")));
  // The argument tells the two uses of the poll apart: false waits for the old app to go, true
  // waits for the new one to come up. This changes the first and leaves the launch watch alone.
  ON_CALL(*launcher_, PollRURStatus(false))
      .WillByDefault(Return(winsystem::RURStatus{true, base::Error("RUR process count is less than expected")}));

  ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);

  EXPECT_EQ(Record("error in EndSession API call ").value("error", ""), "err http call e : 401");
  nlohmann::json cleanup = Record("Failed to clean up RUR application in check mode");
  // Logged as an error, yet the start goes on and reaches its full final state.
  EXPECT_EQ(cleanup.value("level", ""), "error");
  EXPECT_EQ(cleanup.value("error", ""), "RUR process count is less than expected");
  EXPECT_EQ(CurrentState(), (State{"new", 1, "launch-token-new"}));
}

TEST_F(StartWorkflow, LaunchesWithTheCommandLineAndTheTwoEnvironmentEntries) {
  struct Case {
    // No value means the variable is unset, which must give an empty entry and not a missing one.
    std::optional<std::string> dd_api_key;
    std::string want;
  };
  for (const Case& c : {Case{"pubabc", "pubabc"}, Case{std::nullopt, ""}}) {
    common::config::ScopedEnv key("DD_API_KEY", c.dd_api_key);
    // The command line is matched whole: the name is quoted because it contains a space. The IPC
    // token is handed over in the environment and does not appear among the arguments.
    EXPECT_CALL(*launcher_,
                LaunchRUR(_, User{1, false},
                          "--args --id=new --mode=SESSION_MODE_SILENT --validuntil=1700000000 "
                          "--sessioninitiatorname=\"Ada Admin\" --sessioninitiatoremail=ada@example.com "
                          "--organizationid=org-7",
                          winsystem::EnvAdditions{{"ddClientToken", c.want}, {"ipctoken", "ipc-new"}}))
        .WillOnce(Return(std::nullopt));

    ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);
    masters_.reset();  // the launch watch is done with the launcher
    ::testing::Mock::VerifyAndClearExpectations(launcher_.get());
  }
  auto config = GetSessionConfig();
  EXPECT_TRUE(config->session_new());
  // The stored token must equal the one the app received, or the two could not recognise each
  // other.
  EXPECT_EQ(config->ipctoken(), "ipc-new");
}

TEST_F(StartWorkflow, RecordsCarryTheSessionFields) {
  ActivateEarlierSession(Session("old"), 7, "old-lt");
  // Refusing the join brings about the error and end records checked below, on top of those a
  // normal start writes.
  ON_CALL(*api_, JoinSession(_)).WillByDefault(Return(base::Error("refused")));
  ASSERT_NE(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);

  nlohmann::json received = Record("Received New Session Directive");
  EXPECT_EQ(received.value("mode", ""), "SESSION_MODE_SILENT");
  EXPECT_EQ(received.value("session_initiator_name", ""), "Ada Admin");
  EXPECT_EQ(received.value("valid_until", ""), "1700000000");
  EXPECT_EQ(received.value("organization_id", ""), "org-7");
  EXPECT_EQ(received.value("session_id", ""), "new");
  // Searches the whole record as text, so the address is caught under whatever field name it might
  // appear.
  EXPECT_EQ(received.dump().find("ada@example.com"), std::string::npos) << "the e-mail address is not logged";
  EXPECT_EQ(Record("launching RUR app").value("user_context", ""), "1");
  EXPECT_EQ(Record("Error in Join API call").value("error", ""), "refused");
  EXPECT_EQ(Record("ending the session").value("end_reason", ""), "Failed to launch the app on the device");
  EXPECT_EQ(logger_->CurrentFields().at("session_id"), "new") << "the fields stay on the shared logger";
}

TEST_F(StartWorkflow, TheLaunchTokenIsTriedThreeTimesBackToBackAndTheFirstSuccessWins) {
  // The chain allows three calls and no more. The third succeeds, so the two errors before it
  // leave no trace in the result and no end is sent.
  EXPECT_CALL(*api_, GetLaunchToken("new", "1"))
      .WillOnce(Return(base::Error("one")))
      .WillOnce(Return(base::Error("two")))
      .WillOnce(Return(base::Result<std::string>("third time")));
  ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);
  EXPECT_EQ(GetUserLaunchToken(), "third time");
  EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>{500ms}) << "only the clean-up pauses";
  EXPECT_TRUE(Ends().empty());
}

TEST_F(StartWorkflow, TheSecureAttentionSequenceOnlyInSilentModeWithNobodyAtTheConsole) {
  struct Case {
    std::string name;
    SessionInfo::SessionMode mode;
    std::vector<User> users;
    // Expected when the mode is silent and the console session, 1 here, is not in the user list. A
    // locked console user such as {1, false} still counts as logged on.
    bool sas;
  };
  for (const Case& c : std::vector<Case>{
           {"silent at the logon screen", SessionInfo::SESSION_MODE_SILENT, {}, true},
           {"silent, only another session logged on", SessionInfo::SESSION_MODE_SILENT, {{2, true}}, true},
           {"silent with the console user logged on", SessionInfo::SESSION_MODE_SILENT, {{2, true}, {1, false}}, false},
           {"management at the logon screen", SessionInfo::SESSION_MODE_MANAGEMENT, {}, false},
           {"prompted", SessionInfo::SESSION_MODE_PROMPTED, {{1, true}}, false},
       }) {
    SCOPED_TRACE(c.name);
    // The rounds share one session master and one event list, so old events would spoil the
    // counts.
    ClearEvents();
    ON_CALL(*monitor_, GetLoggedInUsers()).WillByDefault(Return(c.users));
    ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new", c.mode)), std::nullopt);
    std::vector<std::string> events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "sas"), c.sas ? 1 : 0);
    // Fetching the launch token leaves no event, so without the sequence the join is the last one
    // seen.
    EXPECT_EQ(events.back(), c.sas ? "sas" : "join new") << "the check comes last";
  }
  nlohmann::json check = Record("Check if Unlock system by sending SAS is needed");
  // The numbers are logged as text; value() with a string default would throw on a JSON number.
  EXPECT_EQ(check.value("activeConsoleSessionId", ""), "1");
  EXPECT_EQ(check.value("itr_session_id", ""), "1");
}

TEST_F(StartWorkflow, AFailedSecureAttentionSequenceIsLoggedAndTheStartSucceeds) {
  ON_CALL(*monitor_, GetLoggedInUsers()).WillByDefault(Return(std::vector<User>{}));
  // By this point the session is joined and usable, so a failure here is logged and not returned.
  ON_CALL(*launcher_, UnlockSystem()).WillByDefault(Return(base::Error("failed to open registry key: denied")));
  ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);
  EXPECT_TRUE(Logged("Attempt to Unlock system by sending SAS"));
  EXPECT_EQ(Record("Could not unlock windows by sending SAS ").value("error", ""), "failed to open registry key: denied");
}

TEST_F(StartWorkflow, SucceedsBeforeTheLaunchWatchReports) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Holds the launch watch in its poll until released. The start below returns meanwhile, which
  // proves it does not wait for the watch. The lambda refers to locals, so the watch has to leave
  // it before the test ends.
  ON_CALL(*launcher_, PollRURStatus(true)).WillByDefault(Invoke([&](bool) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return winsystem::RURStatus{true, std::nullopt};
  }));

  ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);
  EXPECT_EQ(GetUserLaunchToken(), "launch-token-new");
  EXPECT_FALSE(Logged("RUR has been launched successfully"));
  {
    std::lock_guard lock(mu);
    // Set under the mutex, so the change cannot fall between the watch's check of the flag and its
    // going to sleep, where the wake-up would be lost.
    release = true;
  }
  cv.notify_all();
  // The record is written on the watch's own thread, some time after the wake-up, so it is polled
  // for.
  EXPECT_TRUE(Eventually([&] { return Logged("RUR has been launched successfully"); }));
}

TEST_F(StartWorkflow, TheLaunchWatchReportsAnAppThatDidNotComeUp) {
  // An error and a false status are reported separately: the poll's own error in one record, the
  // fixed text about the app not being up in another.
  ON_CALL(*launcher_, PollRURStatus(true))
      .WillByDefault(Return(winsystem::RURStatus{false, base::Error("command execution failed")}));
  ASSERT_EQ(Masters()->UpdateSessionMaster(Ctx(), Session("new")), std::nullopt);
  masters_.reset();  // waits for the watch
  EXPECT_EQ(Record("Failed to get RUR active status").value("error", ""), "command execution failed");
  EXPECT_EQ(Record("rur app may not have launched").value("error", ""), "rur processess not up in 5s");
  EXPECT_FALSE(Logged("RUR has been launched successfully"));
}

TEST_F(StartWorkflow, WithoutAShippingLoggerNothingIsDone) {
  // The app check is the first step of a start, so no call to it shows that the start stopped
  // before doing any work.
  EXPECT_CALL(*launcher_, DoesExeExist()).Times(0);
  EXPECT_CALL(*api_, EndSession(_, _, _)).Times(0);
  // A default context carries no logger, unlike the one from Ctx().
  base::Status err = Masters()->UpdateSessionMaster(base::Context(), Session("new"));
  ASSERT_NE(err, std::nullopt);
  EXPECT_EQ(err->message(), "no shipping logger in the request context");
}

// The real client against ra-sim: a start that fails before its join ends the session at the base
// URL of the session joined before.
TEST_F(StartWorkflow, AnEndBeforeTheJoinGoesToTheBaseURLOfTheSessionJoinedBefore) {
  RaSim sim;
  auto cfg = std::make_shared<config::RemoteAssistAPIConfig>("Bearer", sim.Base(), "prd", "api/v1/rasessions/", 5, 5s);
  // The EU base URL gets a different host, so a request sent there would fail the host check at
  // the end. The empty pause keeps the client from really waiting.
  auto client = NewRemoteAssistAPI(cfg, "SN-42",
                                   {.client = httpclient::NewClient({.ca_file = sim.ca_file()}),
                                    .pause = [](std::chrono::nanoseconds) {},
                                    .euBaseURL = sim.Base("127.0.0.1")});
  // Built directly instead of through Masters(), because it needs the real client; the monitor,
  // launcher and token builder are still the mocks.
  auto masters = NewSessionMaster(monitor_, launcher_, client, builder_, {.sleep = [](std::chrono::milliseconds) {}});

  auto first = std::make_shared<SessionInfo>(*Session("first"));
  // The tenant decides the host: "acme" leads to acme.localhost once the session is joined.
  first->set_token(Token(R"({"tenant":"acme"})"));
  ASSERT_EQ(masters->UpdateSessionMaster(Ctx(), first), std::nullopt);

  // A different tenant, so that a switch of base URL before the join would show as another host.
  const std::string second_token = Token(R"({"tenant":"other"})");
  auto second = std::make_shared<SessionInfo>(*Session("second", SessionInfo::SESSION_MODE_PROMPTED));
  second->set_token(second_token);
  // Prompted mode with an empty list fails at the choice of user, which is after force connect and
  // before the join.
  ON_CALL(*monitor_, GetLoggedInUsers()).WillByDefault(Return(std::vector<User>{}));
  base::Status err = masters->UpdateSessionMaster(Ctx(), second);
  ASSERT_NE(err, std::nullopt);
  EXPECT_EQ(err->message(), "no user is logged on");

  auto requests = sim.Requests(4);
  // Two requests from the first start, its join and its launch token, and two ends from the
  // second.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/v1/rasessions/first/master");
  EXPECT_EQ(requests[1].target, "/api/v1/rasessions/first/launchtoken");
  // Force connect ends the first session with the client's token, then the second one ends with
  // its own token; both at the first session's base URL.
  EXPECT_EQ(requests[2].method, "PATCH");
  EXPECT_EQ(requests[2].target, "/api/v1/rasessions/first");
  EXPECT_EQ(requests[2].authorization, "Bearer " + first->token());
  EXPECT_THAT(requests[2].body, ::testing::HasSubstr(R"("code":307)"));
  EXPECT_EQ(requests[3].target, "/api/v1/rasessions/second");
  EXPECT_EQ(requests[3].authorization, "Bearer " + second_token);
  EXPECT_THAT(requests[3].body, ::testing::HasSubstr(R"("code":300)"));
  // The host check includes the end of the second session, whose own tenant would have given
  // another host.
  for (const auto& r : requests) EXPECT_EQ(r.host, sim.HostPort("acme.localhost")) << r.target;
}

}  // namespace
}  // namespace services::testing
