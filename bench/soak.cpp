// A long run of the whole service: the service with ra-sim, cva-sim (the device agent) and rur-sim
// (the assist app) on a fresh simulated host in a private namespace, playing one full session
// after the other: the start directive, the app fetching its launch token, on every tenth session
// a console switch to the other Windows session (the app relaunched there fetching a new token),
// the end directive, no app left. Every 100 sessions it prints what the service holds then:
// resident memory, open descriptors, threads, the processes left besides the service and the
// simulators, and the sessions whose calls at ra-sim were not the expected ones (join, launch
// token, a second launch token after a switch, nothing else: the end makes no call).
// A failed step is reported on standard error with the app's log and the service's last log items;
// when the app's launch token did not come, also the stacks of the service's and the app's threads
// taken while its call was pending (with gdb, when it is installed).
// Usage: soak [sessions]   (default 2000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/proc_figures.h"
#include "tests/e2e/bench/bench.h"
#include "tests/e2e/bench/private_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kReportEvery = 100;
constexpr int kSwitchEvery = 10;
// How long the processes of an ended session may take to go before they count as left.
constexpr auto kLeftoverLimit = 2s;
// The service's log items shown with a failed step, and how much of each message.
constexpr size_t kEvidenceItems = 30;
constexpr size_t kEvidenceMessage = 160;
constexpr const char* kSessionApi = "/api/v1/rasessions/";
// How long the app may take to hold its launch token. Shorter than the deadline of the app's own
// call (30 s), so that a call that hangs is still pending when the stacks are taken.
constexpr auto kLaunchTokenLimit = 20s;
// After the stacks, how long to wait for the app to log what its call came to.
constexpr auto kCallOutcomeLimit = 15s;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "soak: %s\n", what.c_str());
  std::exit(1);
}

std::string SessionId(int number) { return "soak-" + std::to_string(number); }

// Every thread's stack of process `pid` as gdb prints it, or why there is none.
std::string Stacks(const std::string& name, pid_t pid) {
  const std::string command = "gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt' 2>&1";
  std::string text = "\n  stacks of the " + name + " (" + std::to_string(pid) + "):";
  FILE* gdb = ::popen(command.c_str(), "r");
  if (gdb == nullptr) return text + " gdb could not be started";
  std::string output;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, gdb)) > 0;) output.append(buf, n);
  const int status = ::pclose(gdb);
  if (status != 0 && output.find("Thread ") == std::string::npos) return text + " none (gdb: " + output.substr(0, 200) + ")";
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (!line.empty() && !line.starts_with("[New LWP")) text += "\n    " + line;
    start = end + 1;
  }
  return text;
}

// The session API calls that ra-sim should have recorded for session `id`.
std::vector<std::string> ExpectedCalls(const std::string& id, bool switched) {
  std::vector<std::string> calls = {"POST " + std::string(kSessionApi) + id + "/master 200",
                                    "POST " + std::string(kSessionApi) + id + "/launchtoken 200"};
  if (switched) calls.push_back(calls.back());
  return calls;
}

class Soak {
 public:
  Soak() {
    if (!bench_.StartServiceAndAwaitRegistration()) Die("the service did not register: " + bench_.service->Errors());
    ours_ = {1, ::getpid(), bench_.service->pid(), bench_.remote_assist.pid(), bench_.agent.pid()};
  }

  ~Soak() {
    bench_.service->Interrupt();
    if (!bench_.service->WaitForExit(30s)) std::fprintf(stderr, "soak: the service did not stop\n");
  }

  // Plays session `number` through; the steps that failed, empty when none did.
  std::string PlaySession(int number) {
    const std::string id = SessionId(number);
    const bool switched = number % kSwitchEvery == 0;
    expected_[id] = ExpectedCalls(id, switched);
    std::string failed;
    if (!bench_.SendDirective(e2e::StartCommand({.id = id}))) failed += " start-not-sent";
    std::optional<e2e::AppInstance> app = bench_.WaitForApp();
    if (!app) {
      failed += " no-app" + Evidence(0);
    } else if (!bench_.WaitForAppLaunchToken(app->main.pid, kLaunchTokenLimit)) {
      failed += " no-launch-token" + PendingCallEvidence(app->main.pid);
    } else if (switched) {
      failed += SwitchConsole(*app);
    }
    if (!bench_.SendDirective("end " + id)) failed += " end-not-sent";
    if (!bench_.WaitForNoApp()) failed += " app-left";
    return failed;
  }

  // The sessions so far whose calls at ra-sim are not the expected ones.
  int UnexpectedOutcomes() {
    for (const auto& r : bench_.remote_assist.RequestsFrom(record_offset_)) {
      const std::string target = r.value("target", "");
      if (!target.starts_with(kSessionApi)) continue;
      const std::string rest = target.substr(std::string(kSessionApi).size());
      const std::string id = rest.substr(0, rest.find('/'));
      calls_[id].push_back(r.value("method", "") + " " + target + " " + std::to_string(r.value("status", 0)));
      bodies_[id].push_back(r.value("body", ""));
    }
    int unexpected = 0;
    for (const auto& [id, calls] : calls_) {
      if (!expected_.contains(id)) ++unexpected;  // a call for no session of the run
    }
    for (const auto& [id, expected] : expected_) {
      auto found = calls_.find(id);
      if (found == calls_.end() || found->second != expected) ++unexpected;
    }
    return unexpected;
  }

  // The processes of the namespace other than the bench's own, the service and the simulators,
  // as "name (pid)"; waits a little for those of the last session to go.
  std::vector<std::string> LeftProcesses() const {
    std::vector<std::string> left;
    e2e::Eventually(
        [&] {
          left.clear();
          for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (ours_.contains(std::stoi(name))) continue;
            std::string comm = e2e::ReadFile(entry.path() / "comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (!fs::exists(entry.path())) continue;  // ended while being looked at
            left.push_back(comm + " (" + name + ")");
          }
          return left.empty();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kLeftoverLimit));
    return left;
  }

  pid_t service_pid() const { return bench_.service->pid(); }
  // What the service's calls at ra-sim were for session `id`, for a report of a failure.
  std::string CallsOf(const std::string& id) const {
    std::string text;
    if (auto found = calls_.find(id); found != calls_.end()) {
      for (size_t i = 0; i < found->second.size(); ++i) {
        text += " [" + found->second[i] + " " + bodies_.at(id)[i] + "]";
      }
    }
    return text.empty() ? " none" : text;
  }
  std::vector<std::string> UnexpectedIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, expected] : expected_) {
      auto found = calls_.find(id);
      if (found == calls_.end() || found->second != expected) ids.push_back(id);
    }
    for (const auto& [id, calls] : calls_) {
      if (!expected_.contains(id)) ids.push_back(id);
    }
    return ids;
  }

 private:
  // Passes the console to the other Windows session while `app` runs, and waits until the app
  // runs there and holds its new launch token; the steps that failed.
  std::string SwitchConsole(const e2e::AppInstance& app) {
    console_ = console_ == 1 ? 2 : 1;
    bench_.host.WriteMachine(e2e::MachineWithUsers(console_, {1, 2}));
    bench_.host.AppendSessionEvent("689 1 " + std::to_string(console_));
    const bool gone = e2e::Eventually([&] {
      for (const auto& p : bench_.AppProcesses()) {
        if (std::find(app.pids.begin(), app.pids.end(), p.pid) != app.pids.end()) return false;
      }
      return true;
    });
    if (!gone) return " first-app-left-after-switch";
    std::optional<e2e::AppInstance> relaunched = bench_.WaitForApp();
    if (!relaunched) return " no-relaunch" + Evidence(0);
    if (relaunched->session != console_) return " relaunched-in-session-" + std::to_string(relaunched->session);
    if (!bench_.WaitForAppLaunchToken(relaunched->main.pid, kLaunchTokenLimit)) {
      return " no-launch-token-after-switch" + PendingCallEvidence(relaunched->main.pid);
    }
    return "";
  }

  // The log of the app process `app_pid` (none when 0) and the service's last log items at the
  // intake, each with the time its post arrived, for the report of a failed step.
  std::string Evidence(int app_pid) const {
    std::string text;
    if (app_pid != 0) {
      text += "\n  app log:";
      for (const auto& line : bench_.host.AppLog(app_pid)) text += "\n    " + line;
    }
    text += "\n  service's last log items (arrival of their post):";
    std::vector<std::pair<std::string, nlohmann::json>> items;
    for (const auto& r : bench_.remote_assist.Requests()) {
      if (r.value("target", "") != "/api/v2/logs") continue;
      nlohmann::json body = nlohmann::json::parse(r.value("body", ""), nullptr, /*allow_exceptions=*/false);
      if (!body.is_array()) continue;
      for (auto& item : body) items.emplace_back(r.value("time", ""), std::move(item));
    }
    for (size_t i = items.size() > kEvidenceItems ? items.size() - kEvidenceItems : 0; i < items.size(); ++i) {
      const auto& [time, item] = items[i];
      text += "\n    " + time + " " + item.value("session_id", "-") + " " + item.value("level", "") + " " +
              item.value("message", "").substr(0, kEvidenceMessage) + " " + item.value("error", "");
    }
    return text;
  }

  // For an app whose launch token did not come: the threads' stacks of the service and of the app
  // while its call is pending, then, once the app has logged what the call came to (or after a
  // while), the usual evidence.
  std::string PendingCallEvidence(int app_pid) const {
    std::string text = Stacks("service", bench_.service->pid()) + Stacks("app", app_pid);
    const size_t lines = bench_.host.AppLog(app_pid).size();
    e2e::Eventually([&] { return bench_.host.AppLog(app_pid).size() > lines; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(kCallOutcomeLimit));
    return text + Evidence(app_pid);
  }

  e2e::Bench bench_;
  std::set<pid_t> ours_;
  int console_ = 1;
  std::uintmax_t record_offset_ = 0;
  std::map<std::string, std::vector<std::string>> calls_;     // by session id, in order
  std::map<std::string, std::vector<std::string>> bodies_;    // of those calls
  std::map<std::string, std::vector<std::string>> expected_;  // by session id
};

double Minutes(SteadyClock::duration d) { return std::chrono::duration<double, std::ratio<60>>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (sessions <= 0) Die("usage: soak [sessions]");
  if (std::string problem = e2e::EnterPrivateHost(); !problem.empty()) Die("needs a private namespace: " + problem);
  Soak soak;
  const pid_t pid = soak.service_pid();

  std::printf("service pid %d, after start-up: resident %s, %ld descriptors, %ld threads\n", pid,
              bench::ResidentText(pid).c_str(), bench::OpenDescriptors(pid), bench::ThreadCount(pid));
  std::printf("%8s %12s %10s %10s %8s %6s %11s %12s %s\n", "sessions", "resident KiB", "anon KiB", "file KiB",
              "fds", "threads", "left procs", "not expected", "sessions/min (block, all)");
  std::fflush(stdout);
  const auto started = SteadyClock::now();
  auto block_started = started;
  int failures = 0;
  for (int number = 1; number <= sessions; ++number) {
    if (std::string failed = soak.PlaySession(number); !failed.empty()) {
      ++failures;
      std::fprintf(stderr, "soak: session %s:%s\n", SessionId(number).c_str(), failed.c_str());
    }
    if (number % kReportEvery != 0 && number != sessions) continue;
    const int unexpected = soak.UnexpectedOutcomes();
    const std::vector<std::string> left = soak.LeftProcesses();
    const auto now = SteadyClock::now();
    const int in_block = number % kReportEvery == 0 ? kReportEvery : number % kReportEvery;
    std::printf("%8d %12ld %10ld %10ld %8ld %6ld %11zu %12d %.1f, %.1f", number, bench::ResidentKiB(pid),
                bench::ResidentKiB(pid, "RssAnon"), bench::ResidentKiB(pid, "RssFile"), bench::OpenDescriptors(pid),
                bench::ThreadCount(pid), left.size(), unexpected, in_block / Minutes(now - block_started),
                number / Minutes(now - started));
    for (const auto& p : left) std::printf(" %s", p.c_str());
    std::printf("\n");
    std::fflush(stdout);
    block_started = now;
  }
  const int unexpected = soak.UnexpectedOutcomes();
  for (const auto& id : soak.UnexpectedIds()) {
    std::fprintf(stderr, "soak: calls of %s at ra-sim:%s\n", id.c_str(), soak.CallsOf(id).c_str());
  }
  std::printf("%d sessions in %.1f min: %d with a failed step, %d not as expected at ra-sim\n", sessions,
              Minutes(SteadyClock::now() - started), failures, unexpected);
  return failures == 0 && unexpected == 0 ? 0 : 1;
}
