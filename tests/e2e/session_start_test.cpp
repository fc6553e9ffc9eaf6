// Session starts end to end: the device agent sends start directives to the running service,
// which launches the assist app (rur-sim) on the simulated host and joins the session at ra-sim;
// each test checks what an outside observer sees: ra-sim's record, the processes, the app's own
// log, the log items at the intake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/e2e/bench/bench.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kServiceName = "vudore-verodo-zirar-araderu";

nlohmann::json Body(const nlohmann::json& request) {
  return nlohmann::json::parse(request.value("body", ""), nullptr, /*allow_exceptions=*/false);
}

std::string Header(const nlohmann::json& request, const std::string& name) {
  for (const auto& [key, value] : request.at("headers").items()) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value.get<std::string>();
  }
  return "";
}

// "METHOD target" of each request.
std::vector<std::string> Calls(const std::vector<nlohmann::json>& requests) {
  std::vector<std::string> calls;
  for (const auto& r : requests) calls.push_back(r.value("method", "") + " " + r.value("target", ""));
  return calls;
}

TEST(SessionStart, SilentStartLaunchesTheAppInTheConsoleSessionAndHandsItTheLaunchToken) {
  Bench bench;
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";
  EXPECT_THAT(bench.agent.Registrations()[0], HasSubstr(R"(rpc_package="corvane.remote_assist_agent")"));

  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  std::optional<AppInstance> app = bench.WaitForApp();
  ASSERT_TRUE(app) << "the app did not start";
  EXPECT_EQ(app->session, 1);
  // The command line as Windows splits it: "--args" is the program's first argument.
  EXPECT_THAT(app->main.args,
              ElementsAre("--args", "--id=s-1", "--mode=SESSION_MODE_SILENT", "--validuntil=1900000000",
                          "--sessioninitiatorname=Ada Admin", "--sessioninitiatoremail=ada@example.com",
                          "--organizationid=org-7"));
  EXPECT_EQ(EnvValue(app->main.environment, "ddClientToken"), kClientToken);
  const std::string ipc_token = EnvValue(app->main.environment, "ipctoken").value_or("");
  EXPECT_EQ(std::count(ipc_token.begin(), ipc_token.end(), '.'), 2) << "not a JWT: " << ipc_token;

  // The app asked the local IPC server with that token and received the launch token.
  EXPECT_EQ(bench.WaitForAppLaunchToken(app->main.pid), "ra-sim-launch-token-s-1");
  auto ipc_call = bench.WaitForLogItem("local grpc request successful");
  ASSERT_TRUE(ipc_call);
  EXPECT_EQ(ipc_call->value("rpc.path", ""), "/corvane.remote_assist_agent.LocalGRPC/GetLaunchToken");

  // ra-sim saw the join and then the launch token request for the console session, both with the
  // session's token.
  std::vector<nlohmann::json> calls = bench.WaitForSessionRequests(2);
  EXPECT_THAT(Calls(calls), ElementsAre("POST /api/v1/rasessions/s-1/master", "POST /api/v1/rasessions/s-1/launchtoken"));
  for (const auto& call : calls) EXPECT_EQ(Header(call, "Authorization"), "Bearer " + SessionToken("s-1"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Body(calls[0])["systemInfo"].value("serialno", ""), kSerialNumber);
  EXPECT_EQ(Body(calls[1]), (nlohmann::json{{"id", "1"}, {"name", "1"}}));

  // The intake has the service's records: its identity on every item, the host fields from the
  // start, and the session fields on the session's records.
  auto started = bench.WaitForLogItem("starting task");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->value("os_family", ""), "windows");
  EXPECT_EQ(started->value("pid", ""), std::to_string(bench.service->pid()));
  auto received = bench.WaitForLogItem("Received New Session Directive");
  ASSERT_TRUE(received);
  for (const auto& item : {*started, *received}) {
    EXPECT_EQ(item.value("ddsource", ""), "DEDaru");
    EXPECT_EQ(item.value("service", ""), kServiceName);
    EXPECT_THAT(item.value("ddtags", ""), HasSubstr(std::string("system_id:") + kSystemKey));
  }
  EXPECT_EQ(received->value("session_id", ""), "s-1");
  EXPECT_EQ(received->value("mode", ""), "SESSION_MODE_SILENT");
  EXPECT_EQ(received->value("session_initiator_name", ""), "Ada Admin");
  EXPECT_EQ(received->value("valid_until", ""), "1900000000");
  EXPECT_EQ(received->value("organization_id", ""), "org-7");
  for (const auto& r : bench.remote_assist.Requests()) {
    if (r.value("target", "") == "/api/v2/logs") {
      EXPECT_EQ(Header(r, "DD-API-KEY"), kClientToken);
    }
  }

  // Somebody is logged on at the console: no secure attention sequence.
  EXPECT_FALSE(fs::exists(bench.host.root() / "sas.log"));
}

TEST(SessionStart, PromptedStartWithTwoUnlockedUsersEndsWith301AndLaunchesNothing) {
  Bench bench;
  bench.host.WriteMachine(MachineWithUsers(1, {1, 2}));
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";

  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1", .mode = "SESSION_MODE_PROMPTED"})));
  auto failed = bench.WaitForLogItem("failed to handle the payload.");
  ASSERT_TRUE(failed) << "the directive did not end";
  EXPECT_EQ(failed->value("error", ""), "multiple users currently logged-in");

  std::vector<nlohmann::json> calls = bench.remote_assist.SessionRequests();
  ASSERT_THAT(Calls(calls), ElementsAre("PATCH /api/v1/rasessions/s-1"));
  EXPECT_EQ(Body(calls[0])["endReason"],
            (nlohmann::json{{"code", 301},
                            {"message", "Failed to launch the app on the device (multiple users are logged in the device)."}}));
  EXPECT_TRUE(bench.AppProcesses().empty());
}

TEST(SessionStart, ASecondStartEndsTheFirstWith307AndTheAppRunsOnceForTheNewSession) {
  Bench bench;
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  std::optional<AppInstance> first = bench.WaitForApp();
  ASSERT_TRUE(first);
  ASSERT_EQ(bench.WaitForAppLaunchToken(first->main.pid), "ra-sim-launch-token-s-1");

  ASSERT_TRUE(bench.SendDirective(
      StartCommand({.id = "s-2", .initiator_name = "Grace Admin", .initiator_email = "grace@example.com"})));
  std::vector<nlohmann::json> calls = bench.WaitForSessionRequests(5);
  EXPECT_THAT(Calls(calls), ElementsAre("POST /api/v1/rasessions/s-1/master", "POST /api/v1/rasessions/s-1/launchtoken",
                                        "PATCH /api/v1/rasessions/s-1", "POST /api/v1/rasessions/s-2/master",
                                        "POST /api/v1/rasessions/s-2/launchtoken"));
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(Body(calls[2])["endReason"],
            (nlohmann::json{{"code", 307},
                            {"message",
                             "Your Darera Vidodu session has ended.\nAnother administrator (grace@example.com) has "
                             "initiated a new session with this device, which has terminated your current session."}}));

  std::optional<AppInstance> second = bench.WaitForApp();
  ASSERT_TRUE(second);
  EXPECT_THAT(second->main.args, Contains("--id=s-2"));
  EXPECT_THAT(second->main.args, Contains("--sessioninitiatoremail=grace@example.com"));
  const std::set<int> old_pids(first->pids.begin(), first->pids.end());
  for (int pid : second->pids) EXPECT_FALSE(old_pids.contains(pid)) << "a process of the first app still runs";
  EXPECT_EQ(bench.WaitForAppLaunchToken(second->main.pid), "ra-sim-launch-token-s-2");
  EXPECT_EQ(bench.AppProcesses().size(), 6u) << "the app runs more than once";
}

}  // namespace
}  // namespace e2e
