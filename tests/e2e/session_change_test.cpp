// A running session end to end: the console passing to another Windows session, the end
// directive, and the device agent going away and coming back, each seen from outside: ra-sim's
// record, the processes, the app's own log, the log items at the intake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e/bench/bench.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// "METHOD target" of each request.
std::vector<std::string> Calls(const std::vector<nlohmann::json>& requests) {
  std::vector<std::string> calls;
  for (const auto& r : requests) calls.push_back(r.value("method", "") + " " + r.value("target", ""));
  return calls;
}

// Whether none of `pids` runs any more.
bool AllGone(const Bench& bench, const std::vector<int>& pids) {
  std::set<int> running;
  for (const auto& p : bench.AppProcesses()) running.insert(p.pid);
  for (int pid : pids) {
    if (running.contains(pid)) return false;
  }
  return true;
}

// ra-sim hands out the launch tokens "lt-first", "lt-second", "lt-third" in turn.
Bench::Options NumberedLaunchTokens() {
  nlohmann::json answers = nlohmann::json::array();
  for (const char* token : {"lt-first", "lt-second", "lt-third"}) {
    answers.push_back({{"body", nlohmann::json{{"token", token}}.dump()}});
  }
  return {.ra_sim_script = {{"POST /api/v1/rasessions/(.+)/launchtoken", answers}}};
}

// Starts the service and session s-1 in `mode` and waits until its app runs and holds its launch
// token; the app.
std::optional<AppInstance> StartSession(Bench& bench, const std::string& mode) {
  if (!bench.StartServiceAndAwaitRegistration()) {
    ADD_FAILURE() << "the service did not register at the device agent";
    return std::nullopt;
  }
  if (!bench.SendDirective(StartCommand({.id = "s-1", .mode = mode}))) {
    ADD_FAILURE() << "the start directive did not go out";
    return std::nullopt;
  }
  std::optional<AppInstance> app = bench.WaitForApp();
  if (!app) {
    ADD_FAILURE() << "the app did not start";
  } else if (!bench.WaitForAppLaunchToken(app->main.pid)) {
    ADD_FAILURE() << "the app received no launch token";
    return std::nullopt;
  }
  return app;
}

TEST(ConsoleSwitch, InASilentSessionTheAppMovesToTheNewConsoleSessionWithItsIpcTokenAndANewLaunchToken) {
  Bench bench(NumberedLaunchTokens());
  std::optional<AppInstance> first = StartSession(bench, "SESSION_MODE_SILENT");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->session, 1);
  ASSERT_EQ(bench.WaitForAppLaunchToken(first->main.pid), "lt-first");

  // Another user takes the console.
  bench.host.WriteMachine(MachineWithUsers(2, {1, 2}));
  bench.host.AppendSessionEvent("689 1 2");

  EXPECT_TRUE(Eventually([&] { return AllGone(bench, first->pids); })) << "the first app still runs";
  std::optional<AppInstance> second = bench.WaitForApp();
  ASSERT_TRUE(second) << "the app was not relaunched";
  EXPECT_EQ(second->session, 2);
  EXPECT_EQ(second->main.args, first->main.args);
  EXPECT_EQ(EnvValue(second->main.environment, "ipctoken"), EnvValue(first->main.environment, "ipctoken"));
  EXPECT_EQ(EnvValue(second->main.environment, "ddClientToken"), kClientToken);
  EXPECT_EQ(bench.WaitForAppLaunchToken(second->main.pid), "lt-second");

  std::vector<nlohmann::json> calls = bench.WaitForSessionRequests(3);
  EXPECT_THAT(Calls(calls), ElementsAre("POST /api/v1/rasessions/s-1/master", "POST /api/v1/rasessions/s-1/launchtoken",
                                        "POST /api/v1/rasessions/s-1/launchtoken"));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(calls[2].value("body", "")), (nlohmann::json{{"id", "2"}, {"name", "2"}}));

  auto relaunch = bench.WaitForLogItem("ReLaunching RUR");
  ASSERT_TRUE(relaunch);
  EXPECT_EQ(relaunch->value("win_session_id", ""), "2");
  EXPECT_EQ(relaunch->value("session_id", ""), "s-1");
}

TEST(ConsoleSwitch, InAPromptedSessionEndsTheSessionWith309AndLeavesNoSession) {
  Bench bench;
  // Two users, only the one at the console unlocked: the prompted start chooses that one.
  nlohmann::json machine = MachineWithUsers(1, {1, 2});
  machine["sessions"][1]["lock"] = "locked";
  bench.host.WriteMachine(machine);
  std::optional<AppInstance> app = StartSession(bench, "SESSION_MODE_PROMPTED");
  ASSERT_TRUE(app);
  ASSERT_EQ(app->session, 1);

  bench.host.WriteMachine(MachineWithUsers(2, {1, 2}));
  bench.host.AppendSessionEvent("689 1 2");

  std::vector<nlohmann::json> calls = bench.WaitForSessionRequests(3);
  ASSERT_THAT(Calls(calls), ElementsAre("POST /api/v1/rasessions/s-1/master", "POST /api/v1/rasessions/s-1/launchtoken",
                                        "PATCH /api/v1/rasessions/s-1"));
  EXPECT_EQ(nlohmann::json::parse(calls[2].value("body", ""))["endReason"],
            (nlohmann::json{{"code", 309},
                            {"message", "Your Darera Vidodu session ended as switching users is not supported in "
                                        "Vuvi Vodovi mode."}}));
  EXPECT_TRUE(bench.WaitForNoApp()) << "the app still runs";

  // The session is gone from the service: an end directive for it finds no active session.
  ASSERT_TRUE(bench.SendDirective("end s-1"));
  auto end = bench.WaitForLogItem("Active manual session detected");
  ASSERT_TRUE(end) << "the service still holds the session";
  EXPECT_EQ(end->value("session_id", ""), "s-1");
  EXPECT_TRUE(bench.AppProcesses().empty()) << "the app was relaunched";
}

TEST(SessionEnd, TheEndDirectiveEndsTheAppAndShipsTheTailOfItsLog) {
  Bench bench;
  std::optional<AppInstance> app = StartSession(bench, "SESSION_MODE_SILENT");
  ASSERT_TRUE(app);

  ASSERT_TRUE(bench.SendDirective("end s-1"));
  EXPECT_TRUE(bench.WaitForNoApp()) << "the app still runs";
  // The tail is rur-sim's own log, its arguments first.
  std::optional<nlohmann::json> shipped;
  EXPECT_TRUE(Eventually([&] {
    for (const auto& item : bench.remote_assist.LogItems()) {
      if (item.value("file_logs", "") == "true" && item.value("message", "").find("argument 1: --id=s-1") != std::string::npos) {
        shipped = item;
      }
    }
    return shipped.has_value();
  })) << "no log tail reached the intake";
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->value("mode", ""), "SESSION_MODE_SILENT");
  EXPECT_EQ(shipped->value("level", ""), "info");
  EXPECT_THAT(shipped->value("message", ""), HasSubstr("launch token: ra-sim-launch-token-s-1"));
  // The end is the device agent's news: the remote-assist service is not called.
  EXPECT_EQ(bench.remote_assist.SessionRequests().size(), 2u);

  // Only the upload's record is marked as the app's log.
  ASSERT_TRUE(bench.SendDirective("end s-1"));
  auto later = bench.WaitForLogItem("Active manual session detected");
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->contains("file_logs")) << later->dump();
}

TEST(DeviceAgentLink, AnAgentKilledMidSessionIsReportedAndTheServiceRegistersAgainAndServesTheNextDirective) {
  Bench bench;
  std::optional<AppInstance> app = StartSession(bench, "SESSION_MODE_SILENT");
  ASSERT_TRUE(app);

  bench.agent.Kill();
  auto lost = bench.WaitForLogItem("DEDAru lost connectivity to CVA ");
  ASSERT_TRUE(lost) << "the lost link was not reported";
  EXPECT_EQ(lost->value("level", ""), "error");
  EXPECT_FALSE(lost->value("error", "").empty());

  bench.agent.Restart();
  ASSERT_TRUE(bench.agent.WaitForRegistrations(1, std::chrono::seconds(30))) << "no new registration";
  EXPECT_THAT(bench.agent.Registrations()[0], HasSubstr(R"(rpc_package="corvane.remote_assist_agent")"));
  EXPECT_TRUE(bench.service->Running());
  EXPECT_EQ(bench.AppProcesses().size(), 6u) << "the session's app did not survive the agent's restart";

  ASSERT_TRUE(bench.SendDirective("end s-1"));
  EXPECT_TRUE(bench.WaitForNoApp()) << "the end directive after the restart was not served";
}

}  // namespace
}  // namespace e2e
