// The service against failing network peers, end to end: a device agent that crashes, ends every
// stream or answers Unimplemented; a remote-assist service that answers gateway errors, resets,
// hangs or sends a huge body; a logs intake that is down, refuses the token, hangs or is slow.
// Each test checks that the service keeps running, serves what comes after the fault within the
// bounds of its timeouts and retries, and loses no log record. The figures (times, CPU) are
// printed, never asserted; the runs of these faults that take minutes are in bench/network_faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "tests/e2e/bench/bench.h"
#include "tests/e2e/bench/network_faults.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A watch of a few reconnect checks (every 3 seconds) and quick-end pauses (up to 5 seconds).
constexpr auto kWatch = 10s;
// More registrations than the agent faults allow in kWatch: one a second after Unimplemented,
// pauses that double from 100 ms after quick stream ends. A loop without pauses makes thousands.
constexpr size_t kMostRegistrationsInWatch = 30;
// One join: five attempts with a pause of 5 seconds between them, each cut after 30 seconds.
constexpr auto kJoinLimit = 100s;
// The stop: the agent task has 5 seconds, flushing the shipping logger included.
constexpr auto kStopLimit = 10s;
// Records that the intake does not take: a post cut after 10 seconds, a token refresh after 15, and
// the records queued behind them in the next post.
constexpr auto kFileLogLimit = 60s;
// A body far above the HTTP client's 4 MB cap.
constexpr size_t kHugeBody = size_t{100} << 20;
constexpr const char* kJoinRoute = "POST /api/v1/rasessions/(.+)/master";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(NetworkFaults, DeviceAgentKilledMidStreamAgainAndAgainEveryLaterDirectiveIsServedOnOneStream) {
  Bench bench;
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";

  AgentKills seen = PlayAgentKills(bench, 4);
  EXPECT_EQ(seen.failure, "");
  EXPECT_EQ(seen.served, 4);
  EXPECT_EQ(seen.most_registrations, 1);
  std::cout << "4 kills: slowest registration after a restart " << seen.slowest_registration.count() << " ms\n";

  // The stream stays the only one: no registration loop after the last restart.
  std::this_thread::sleep_for(kWatch);
  EXPECT_EQ(bench.agent.Registrations().size(), 1u);
  EXPECT_TRUE(bench.service->Running());
}

class DeviceAgentRefusing : public ::testing::TestWithParam<const char*> {};

TEST_P(DeviceAgentRefusing, TheServiceRegistersAgainWithPausesAndServesOnceTheAgentIsBack) {
  Bench bench;
  bench.agent.Kill();
  bench.agent.Restart({GetParam()});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not try to register";

  const double cpu_before = CpuSeconds(bench.service->pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWatch);
  const double cpu = CpuSeconds(bench.service->pid()) - cpu_before;
  const double wall = Seconds(std::chrono::steady_clock::now() - start);
  const size_t registrations = bench.agent.Registrations().size();
  std::cout << GetParam() << ": " << registrations << " registrations in " << wall << " s, service CPU " << cpu
            << " s (" << 100 * cpu / wall << " % of one core)\n";
  EXPECT_LE(registrations, kMostRegistrationsInWatch) << "the service registers without pausing";
  ASSERT_TRUE(bench.service->Running());

  bench.agent.Restart();
  ASSERT_TRUE(bench.agent.WaitForRegistrations(1, 30s)) << "the service did not register at the healthy agent";
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  std::optional<AppInstance> app = bench.WaitForApp();
  ASSERT_TRUE(app);
  EXPECT_EQ(bench.WaitForAppLaunchToken(app->main.pid), "ra-sim-launch-token-s-1");
}

INSTANTIATE_TEST_SUITE_P(NetworkFaults, DeviceAgentRefusing, ::testing::Values("--close-at-once", "--unimplemented"),
                         [](const auto& info) {
                           return std::string(info.param) == "--close-at-once" ? "ClosingEveryStreamAtOnce"
                                                                               : "AnsweringUnimplemented";
                         });

// ra-sim's script: the join answers `answers` in turn, then normally.
nlohmann::json JoinScript(const std::vector<nlohmann::json>& answers) { return {{kJoinRoute, answers}}; }

// A 100 MB body, a reset connection, a 502 and a 504: each is a failed attempt of the join. The
// reset comes after the huge body, whose aborted transfer closed the connection: libcurl sends a
// request again by itself, once, when a connection it reused is reset before answering, so a
// reset on a reused connection would cost two of these answers in one attempt.
const std::vector<nlohmann::json> kFailedJoins = {
    {{"body_size", kHugeBody}}, {{"reset", true}}, {{"status", 502}}, {{"status", 504}}};

TEST(NetworkFaults, JoinFailingFourTimesInEveryWaySucceedsOnTheLastAttempt) {
  Bench bench({.ra_sim_script = JoinScript(kFailedJoins)});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";
  const long peak_before = PeakResidentKiB(bench.service->pid());

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  ASSERT_TRUE(WaitForSessionCall(bench, "POST", "s-1", "/launchtoken", kJoinLimit)) << "the start gave up";
  std::cout << "start with four failed joins: " << Seconds(std::chrono::steady_clock::now() - start)
            << " s to the launch token; service peak resident memory " << peak_before << " KiB before the start, "
            << PeakResidentKiB(bench.service->pid()) << " KiB after\n";
  EXPECT_THAT(SessionCalls(bench, "s-1"),
              ElementsAre("POST /api/v1/rasessions/s-1/master -> 200", "POST /api/v1/rasessions/s-1/master -> 0",
                          "POST /api/v1/rasessions/s-1/master -> 502", "POST /api/v1/rasessions/s-1/master -> 504",
                          "POST /api/v1/rasessions/s-1/master -> 200",
                          "POST /api/v1/rasessions/s-1/launchtoken -> 200"));
  std::optional<AppInstance> app = bench.WaitForApp();
  ASSERT_TRUE(app);
  EXPECT_EQ(bench.WaitForAppLaunchToken(app->main.pid), "ra-sim-launch-token-s-1");
  // The 100 MB body was dropped at the cap, not held. The peak is compared with the one before the
  // start, as an instrumented build starts far larger.
  EXPECT_LT(PeakResidentKiB(bench.service->pid()) - peak_before, static_cast<long>(kHugeBody / 1024 / 2));
}

TEST(NetworkFaults, JoinFailingOnEveryAttemptEndsTheSessionWith305AndTheNextSessionStarts) {
  std::vector<nlohmann::json> answers = kFailedJoins;
  answers.push_back({{"status", 503}});
  Bench bench({.ra_sim_script = JoinScript(answers)});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  ASSERT_TRUE(WaitForSessionCall(bench, "PATCH", "s-1", "", kJoinLimit)) << "the session was not ended";
  std::cout << "start with five failed joins: " << Seconds(std::chrono::steady_clock::now() - start)
            << " s to the end\n";
  EXPECT_EQ(EndReason(bench, "s-1").value("code", 0), 305);
  EXPECT_THAT(SessionCalls(bench, "s-1"),
              ElementsAre("POST /api/v1/rasessions/s-1/master -> 200", "POST /api/v1/rasessions/s-1/master -> 0",
                          "POST /api/v1/rasessions/s-1/master -> 502", "POST /api/v1/rasessions/s-1/master -> 504",
                          "POST /api/v1/rasessions/s-1/master -> 503", "PATCH /api/v1/rasessions/s-1 -> 200"));
  EXPECT_TRUE(bench.WaitForNoApp());
  auto failed = bench.WaitForLogItem("failed to handle the payload.");
  ASSERT_TRUE(failed);
  EXPECT_THAT(failed->value("error", ""), HasSubstr("unable to join session"));

  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-2"})));
  std::optional<AppInstance> app = bench.WaitForApp();
  ASSERT_TRUE(app);
  EXPECT_EQ(bench.WaitForAppLaunchToken(app->main.pid), "ra-sim-launch-token-s-2");
}

TEST(NetworkFaults, JoinHangingIsCutAtTheAttemptTimeoutAndTriedAgain) {
  Bench bench({.ra_sim_script = JoinScript({{{"delay", "90s"}}})});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  ASSERT_TRUE(WaitForSessionCall(bench, "POST", "s-1", "/launchtoken", kJoinLimit)) << "the start gave up";
  std::cout << "start with a hanging join: " << Seconds(std::chrono::steady_clock::now() - start)
            << " s to the launch token\n";
  // The hanging attempt is still open at ra-sim: only the second one is recorded.
  EXPECT_THAT(SessionCalls(bench, "s-1"), ElementsAre("POST /api/v1/rasessions/s-1/master -> 200",
                                                      "POST /api/v1/rasessions/s-1/launchtoken -> 200"));
  std::optional<AppInstance> app = bench.WaitForApp();
  ASSERT_TRUE(app);
  EXPECT_EQ(bench.WaitForAppLaunchToken(app->main.pid), "ra-sim-launch-token-s-1");
}

// A fault of the logs intake: ra-sim's flags and script, or the service's intake URL.
struct IntakeFault {
  const char* name;
  std::vector<std::string> ra_sim_flags;
  nlohmann::json ra_sim_script;
  std::vector<std::string> service_env;
  bool records_reach_intake;
  // Whether the shipping logger fetches the settings document again for a new client token.
  bool refreshes_token;
  // Whether the records the intake does not take reach the file log within kFileLogLimit, before
  // the stop. Not while every refused post waits out a token refresh of 15 seconds: the session's
  // records take several posts, and the last ones are written by the stop's flush.
  bool file_log_while_running = true;
};

// The settings document answers the service's start, then hangs: a token refresh gets no answer.
const nlohmann::json kTokenSourceHangsAfterStart = {
    {"GET /ui-settings.json", nlohmann::json::array({nlohmann::json::object(), {{"delay", "60s"}, {"repeat", true}}})}};

void PrintTo(const IntakeFault& fault, std::ostream* out) { *out << fault.name; }

size_t SettingsFetches(const Bench& bench) {
  size_t fetches = 0;
  for (const auto& r : bench.remote_assist.Requests()) fetches += r.value("target", "") == "/ui-settings.json";
  return fetches;
}

// Records of the start, the app's IPC call and the end of one session.
const std::vector<std::string> kSessionRecords = {
    "starting task",          "Received New Session Directive",  "launching RUR app",
    "joining the session from dedaru", "obtain launchToken for the user", "local grpc request successful",
    "received session end request",    "kill rur"};

class LogsIntakeFailing : public ::testing::TestWithParam<IntakeFault> {};

TEST_P(LogsIntakeFailing, SessionsGoOnAndEveryRecordIsAtTheIntakeOrInTheFileLog) {
  const IntakeFault& fault = GetParam();
  Bench bench({.ra_sim_flags = fault.ra_sim_flags, .ra_sim_script = fault.ra_sim_script});
  bench.service.emplace(bench.host, bench.remote_assist, fault.service_env);
  ASSERT_TRUE(bench.agent.WaitForRegistrations(1, 30s)) << "the service did not register at the device agent";

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  std::optional<AppInstance> app = bench.WaitForApp();
  ASSERT_TRUE(app) << "the app did not start";
  ASSERT_EQ(bench.WaitForAppLaunchToken(app->main.pid), "ra-sim-launch-token-s-1");
  const double started = Seconds(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(bench.SendDirective("end s-1"));
  ASSERT_TRUE(bench.WaitForNoApp());
  if (!fault.records_reach_intake && fault.file_log_while_running) {
    // The records the intake does not take reach the file log while the service runs, not only at
    // its stop.
    const bool written = Eventually(
        [&] {
          for (const RecordPlaces& place : WhereRecordsWent(bench, kSessionRecords)) {
            if (place.in_file_log == 0) return false;
          }
          return true;
        },
        kFileLogLimit);
    EXPECT_TRUE(written) << "the records are not in the file log while the service runs";
    std::cout << fault.name << ": directive to the session's records in the file log "
              << Seconds(std::chrono::steady_clock::now() - start) << " s\n";
  }

  const auto stop = std::chrono::steady_clock::now();
  bench.service->Interrupt();
  EXPECT_EQ(bench.service->WaitForExit(kStopLimit), 0) << "the service did not stop in time";
  std::cout << fault.name << ": directive to the app's launch token " << started << " s, stop "
            << Seconds(std::chrono::steady_clock::now() - stop) << " s\n";

  if (fault.refreshes_token) {
    EXPECT_GE(SettingsFetches(bench), 2u) << "no token refresh after the refusal";
  }
  for (const RecordPlaces& place : WhereRecordsWent(bench, kSessionRecords)) {
    EXPECT_GE(place.at_intake + place.in_file_log, 1u) << "lost: " << place.message;
    if (fault.records_reach_intake) {
      EXPECT_GE(place.at_intake, 1u) << place.message;
    } else {
      EXPECT_EQ(place.at_intake, 0u) << place.message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    NetworkFaults, LogsIntakeFailing,
    ::testing::Values(
        IntakeFault{"Down", {}, nullptr, {"DD_LOGS_INTAKE_URL=https://localhost:1/api/v2/logs"}, false, false},
        IntakeFault{"Refusing401", {"--fault", "POST /api/v2/logs=401*"}, nullptr, {}, false, true},
        IntakeFault{"Refusing403", {"--fault", "POST /api/v2/logs=403*"}, nullptr, {}, false, true},
        // The hanging refresh is recorded by ra-sim only once answered.
        IntakeFault{"Refusing401WhileTheTokenRefreshHangs", {"--fault", "POST /api/v2/logs=401*"},
                    kTokenSourceHangsAfterStart, {}, false, false, false},
        IntakeFault{"Hanging", {"--fault", "POST /api/v2/logs=@120s*"}, nullptr, {}, false, false},
        IntakeFault{"Slow", {"--fault", "POST /api/v2/logs=@1500ms*"}, nullptr, {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
