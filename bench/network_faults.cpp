// The faults of the network peers that take minutes to play, with the real service, ra-sim,
// cva-sim and rur-sim on a fresh simulated host in a private namespace (the rows that take seconds
// are tests: faults_network_e2e_test). Each row prints what it saw and its figures; the exit code
// is 1 when a row's outcome was not the expected one.
//   agent-kills [N]     the device agent killed mid-stream N times in a row (default 50): every
//                       later directive served, one registration per run of the agent
//   join-hang           the join hangs on every attempt: the session ends with 305 once the five
//                       attempts of 30 seconds and their pauses have passed
//   launch-token-storm  every launch token request answers 503: the session ends with 306 after
//                       three requests of five attempts each
// Usage: network_faults [row [N]]   (as root; default: every row)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "bench/proc_figures.h"
#include "tests/e2e/bench/bench.h"
#include "tests/e2e/bench/network_faults.h"
#include "tests/e2e/bench/private_host.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A join that hangs for longer than any of its attempts may last.
constexpr const char* kJoinHangs = "POST /api/v1/rasessions/(.+)/master=@600s*";
constexpr const char* kLaunchTokenStorm = "POST /api/v1/rasessions/(.+)/launchtoken=503*";
// Five attempts of at most 30 seconds with four pauses of 5 seconds, and some leeway.
constexpr auto kJoinHangLimit = 240s;
constexpr auto kStormLimit = 180s;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "network_faults: %s\n", what.c_str());
  std::exit(2);
}

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

void PrintService(e2e::Bench& bench, double cpu_before) {
  const pid_t pid = bench.service->pid();
  std::printf("  service: running %s, CPU %.2f s during the row, resident %s, %ld descriptors, %ld threads\n",
              bench.service->Running() ? "yes" : "NO", e2e::CpuSeconds(pid) - cpu_before,
              bench::ResidentText(pid).c_str(), bench::OpenDescriptors(pid), bench::ThreadCount(pid));
}

bool AgentKills(int kills) {
  e2e::Bench bench;
  if (!bench.StartServiceAndAwaitRegistration()) Die("the service did not register at the device agent");
  const double cpu_before = e2e::CpuSeconds(bench.service->pid());
  const auto start = SteadyClock::now();
  e2e::AgentKills seen = e2e::PlayAgentKills(bench, kills);
  std::printf("agent-kills: %d kills in %.1f s, %d directives after a kill served, at most %d registration(s) "
              "per run of the agent, slowest registration after a restart %lld ms%s%s\n",
              seen.kills, Seconds(SteadyClock::now() - start), seen.served, seen.most_registrations,
              static_cast<long long>(seen.slowest_registration.count()), seen.failure.empty() ? "" : "; FAILED: ",
              seen.failure.c_str());
  PrintService(bench, cpu_before);
  return seen.failure.empty() && seen.served == kills && seen.most_registrations == 1 && bench.service->Running();
}

// Starts session "s-1" against ra-sim with `fault` and waits for its end; whether it ended with
// `code`.
bool SessionEndsWith(const char* row, const char* fault, int code, std::chrono::seconds limit,
                     const std::string& counted_suffix) {
  e2e::Bench bench({.ra_sim_flags = {"--fault", fault}});
  if (!bench.StartServiceAndAwaitRegistration()) Die("the service did not register at the device agent");
  const double cpu_before = e2e::CpuSeconds(bench.service->pid());
  const auto start = SteadyClock::now();
  if (!bench.SendDirective(e2e::StartCommand({.id = "s-1"}))) Die("the start directive did not go out");
  const bool ended = e2e::WaitForSessionCall(bench, "PATCH", "s-1", "", limit);
  const double took = Seconds(SteadyClock::now() - start);
  const nlohmann::json reason = e2e::EndReason(bench, "s-1");
  int answered = 0;
  for (const std::string& call : e2e::SessionCalls(bench, "s-1")) {
    if (call.find("s-1" + counted_suffix + " ->") != std::string::npos) ++answered;
  }
  const bool app_gone = bench.WaitForNoApp();
  std::printf("%s: %s after %.1f s with the end reason %s; %d %s request(s) answered; app %s\n", row,
              ended ? "session ended" : "session NOT ended", took, reason.dump().c_str(), answered,
              counted_suffix.c_str(), app_gone ? "gone" : "STILL RUNNING");
  PrintService(bench, cpu_before);
  return ended && reason.value("code", 0) == code && app_gone && bench.service->Running();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const int kills = argc > 2 ? std::atoi(argv[2]) : 50;
  const std::map<std::string, std::function<bool()>> rows = {
      {"agent-kills", [&] { return AgentKills(kills); }},
      {"join-hang", [] { return SessionEndsWith("join-hang", kJoinHangs, 305, kJoinHangLimit, "/master"); }},
      {"launch-token-storm",
       [] { return SessionEndsWith("launch-token-storm", kLaunchTokenStorm, 306, kStormLimit, "/launchtoken"); }},
  };
  if (kills <= 0 || (!only.empty() && !rows.contains(only))) {
    Die("usage: network_faults [agent-kills [N] | join-hang | launch-token-storm]");
  }
  if (std::string problem = e2e::EnterPrivateHost(); !problem.empty()) Die("needs a private namespace: " + problem);
  bool all_expected = true;
  for (const auto& [name, row] : rows) {
    if (!only.empty() && name != only) continue;
    std::fflush(stdout);
    all_expected = row() && all_expected;
    std::fflush(stdout);
  }
  return all_expected ? 0 : 1;
}
