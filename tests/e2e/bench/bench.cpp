/*
 * Runs one simulated host with its simulators, the service and the app, and lets a test wait for
 * what they do. Constructing a Bench brings up the host, then ra-sim, then the device agent; the
 * service starts only with StartServiceAndAwaitRegistration, after which SendDirective can reach
 * it. The Wait methods poll fresh snapshots through Eventually: process lists, app logs, and the
 * requests ra-sim recorded. They report a time-out through an empty or short result, so the caller
 * has to check what it gets.
 */
#include "tests/e2e/bench/bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/tokens/jwt/base64url.h"
#include "tests/e2e/bench/private_host.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// How long the service may take from its start to its registration at the device agent.
constexpr auto kRegistrationLimit = 30s;
// One process without the copy marker plus five copies; WaitForApp accepts no other total.
constexpr int kAppProcessCount = 6;
constexpr const char* kLaunchTokenLine = "launch token: ";

// ra-sim's flags for `options`, with its script written to a file of the host.
std::vector<std::string> RemoteAssistFlags(const Host& host, const Bench::Options& options) {
  std::vector<std::string> flags = options.ra_sim_flags;
  if (!options.ra_sim_script.is_null()) {
    // The file lies below the host's root, so it must be written after the host exists and goes
    // away with it.
    std::filesystem::path script = host.Scratch("ra-sim-script") / "script.json";
    std::ofstream(script) << options.ra_sim_script.dump();
    flags.insert(flags.end(), {"--script", script.string()});
  }
  return flags;
}

// A variable that is absent compares unequal to "1", so a process whose environment is still empty
// counts as a first one; WaitForApp therefore rejects empty environments before asking.
bool IsCopy(const ProcessInfo& p) { return EnvValue(p.environment, "RUR_SIM_CHILD") == "1"; }

}  // namespace

std::string StartCommand(const Session& s) {
  nlohmann::json info = {{"sessionId", s.id},
                         {"token", SessionToken(s.id)},
                         {"mode", s.mode},
                         {"sessionInitiatorName", s.initiator_name},
                         {"sessionInitiatorEmail", s.initiator_email},
                         {"validUntil", std::to_string(s.valid_until)},
                         {"organizationId", s.organization}};
  return "start " + info.dump();
}

std::string SessionToken(const std::string& session_id) {
  using common::jwt::EncodeSegment;
  return EncodeSegment(R"({"alg":"RS256","typ":"JWT"})") + "." +
         EncodeSegment(nlohmann::json{{"sub", session_id}}.dump()) + "." + EncodeSegment("signature");
}

KillEverythingOnExit::~KillEverythingOnExit() { KillOtherProcesses(); }

// Members are initialised in the order of their declaration, so `host` is complete when
// RemoteAssistFlags writes the script below it.
Bench::Bench(const Options& options) : remote_assist(host, RemoteAssistFlags(host, options)), agent(host) {}

Bench::~Bench() {
  // The members are destroyed only after this body, so the processes, the logs and the host's
  // folder can still be read here.
  if (!::testing::Test::HasFailure()) return;
  std::cerr << "--- what the run left behind\n-- service standard error:\n"
            << (service ? service->Errors() : "(not started)") << "\n-- file log:\n";
  for (const auto& e : host.FileLog()) std::cerr << e.dump() << "\n";
  std::cerr << "-- ra-sim requests:\n";
  for (const auto& r : remote_assist.Requests()) {
    std::cerr << r.value("method", "") << " " << r.value("target", "") << " -> " << r.value("status", 0);
    if (r.value("target", "") == "/api/v2/logs") {
      // The body of a log upload is cut down to its first item's message; one that does not parse
      // is no array and adds nothing.
      nlohmann::json items = nlohmann::json::parse(r.value("body", ""), nullptr, false);
      if (items.is_array() && !items.empty()) std::cerr << " " << items[0].value("message", "");
    } else {
      std::cerr << " " << r.value("body", "");
    }
    std::cerr << "\n";
  }
  std::cerr << "-- app processes:";
  for (const auto& p : AppProcesses()) std::cerr << " " << p.pid << (IsCopy(p) ? "" : " (first)");
  std::cerr << "\n";
  for (const auto& log : host.AppLogs()) std::cerr << "-- " << log.string() << ":\n" << ReadFile(log);
}

bool Bench::StartServiceAndAwaitRegistration(const std::vector<std::string>& extra) {
  // Registrations from an earlier start stay counted, so the wait is for one more: with 1 before,
  // it waits for 2. On a second call emplace destroys the previous run before it starts the new
  // one.
  const size_t before = agent.Registrations().size();
  service.emplace(host, remote_assist, extra);
  return agent.WaitForRegistrations(static_cast<int>(before) + 1, kRegistrationLimit);
}

bool Bench::SendDirective(const std::string& command) const {
  // The whole reply is compared, newline included, so a directive sent to 0 or 2 streams gives
  // false.
  return agent.Command(command) == "ok: sent to 1 stream(s)\n";
}

std::vector<ProcessInfo> Bench::AppProcesses() const { return ProcessesOf(host.AppProgram()); }

std::optional<AppInstance> Bench::WaitForApp() const {
  std::optional<AppInstance> found;
  Eventually([&] {
    std::vector<ProcessInfo> processes = AppProcesses();
    // More than six fails as well as fewer, so an old instance still closing beside a new one
    // keeps the wait going.
    if (processes.size() != kAppProcessCount) return false;
    AppInstance app;
    int firsts = 0;
    for (const auto& p : processes) {
      if (p.args.empty() || p.environment.empty()) return false;  // still being started
      app.pids.push_back(p.pid);
      if (!IsCopy(p)) {
        app.main = p;
        ++firsts;
      }
    }
    // Six processes can also be parts of two instances; two firsts among them give that away.
    if (firsts != 1) return false;
    // Without the variable the session is -1; text that is not a number makes stoi throw.
    app.session = std::stoi(EnvValue(app.main.environment, "DEDARU_SESSION_ID").value_or("-1"));
    // Set only once all checks have passed, so a time-out returns nullopt and not a half-filled
    // instance.
    found = app;
    return true;
  });
  return found;
}

bool Bench::WaitForNoApp() const {
  return Eventually([&] { return AppProcesses().empty(); });
}

std::optional<std::string> Bench::WaitForAppLaunchToken(int pid, std::chrono::milliseconds limit) const {
  std::optional<std::string> token;
  Eventually([&] {
    for (const std::string& line : host.AppLog(pid)) {
      if (size_t at = line.find(kLaunchTokenLine); at != std::string::npos) {
        // The marker may stand anywhere in the line, after a timestamp for instance. It is 14
        // characters long, so "launch token: abc" yields "abc".
        token = line.substr(at + std::string(kLaunchTokenLine).size());
        return true;
      }
    }
    return false;
  }, limit);
  return token;
}

std::vector<nlohmann::json> Bench::LogItems(const std::string& message) const {
  std::vector<nlohmann::json> found;
  for (auto& item : remote_assist.LogItems()) {
    if (item.value("message", "") == message) found.push_back(std::move(item));
  }
  return found;
}

std::optional<nlohmann::json> Bench::WaitForLogItem(const std::string& message) const {
  std::optional<nlohmann::json> found;
  Eventually([&] {
    auto items = LogItems(message);
    // LogItems keeps the order of the intake, so the front item is the earliest match.
    if (!items.empty()) found = items.front();
    return found.has_value();
  });
  return found;
}

std::vector<nlohmann::json> Bench::WaitForSessionRequests(size_t count) const {
  std::vector<nlohmann::json> requests;
  Eventually([&] {
    // Overwritten at each poll, so after a time-out the caller gets the latest list, shorter than
    // `count`.
    requests = remote_assist.SessionRequests();
    return requests.size() >= count;
  });
  return requests;
}

}  // namespace e2e
