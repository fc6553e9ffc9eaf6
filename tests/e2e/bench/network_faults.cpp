/*
 * Plays repeated crashes of the device agent and draws evidence from what ra-sim, the file log and
 * /proc recorded. PlayAgentKills drives a registered service through kill, restart and new
 * directives, and uses WaitForSessionCall to see from the session API calls how far each directive
 * got. The other functions only read: they filter ra-sim's requests by session, compare log
 * records at the intake with those in the file log, and measure a process's CPU time and memory.
 */
#include "tests/e2e/bench/network_faults.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// How long the service may take to register again after the agent came back: its reconnect
// checks the channel every 3 seconds, the agent check runs every 2.
constexpr auto kReregistrationLimit = 30s;
constexpr const char* kSessionsPath = "/api/v1/rasessions/";

std::string SessionTarget(const std::string& session_id, const std::string& suffix) {
  return kSessionsPath + session_id + suffix;
}

}  // namespace

// Stops at the first problem and describes it in `failure`, which stays empty on success. `kills`
// goes up right after the kill but `served` only at the end of a round, so a failure between the
// two leaves `kills` one higher.
AgentKills PlayAgentKills(Bench& bench, int kills) {
  AgentKills seen;
  for (int n = 1; n <= kills; ++n) {
    const std::string id = "k-" + std::to_string(n);
    // Odd rounds kill the agent with a session under way, even rounds with no new one: of 3 kills,
    // the first and third follow a directive.
    const bool with_directive = n % 2 == 1;
    // The POST to /master proves that the service has taken the directive; killing earlier could
    // lose it on the way.
    if (with_directive && (!bench.SendDirective(StartCommand({.id = id})) || !WaitForSessionCall(bench, "POST", id, "/master"))) {
      seen.failure = "kill " + std::to_string(n) + ": the directive before the kill was not taken";
      return seen;
    }
    bench.agent.Kill();
    ++seen.kills;
    // Taken before Restart, so the measured time includes the agent's own start.
    const auto restarted = std::chrono::steady_clock::now();
    bench.agent.Restart();
    // Waits for 1 and not for one more than before, which depends on the restarted agent counting
    // from zero.
    if (!bench.agent.WaitForRegistrations(1, kReregistrationLimit)) {
      seen.failure = "kill " + std::to_string(n) + ": the service did not register again";
      return seen;
    }
    seen.slowest_registration = std::max(seen.slowest_registration,
                                         std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - restarted));
    // Requests stay recorded at ra-sim, so this also holds if the call was made before the kill.
    if (with_directive && !WaitForSessionCall(bench, "POST", id, "/launchtoken")) {
      seen.failure = "kill " + std::to_string(n) + ": the directive sent before it was not served";
      return seen;
    }
    // An id of its own, so calls of the session before the kill cannot be taken for this one's.
    const std::string after = id + "-after";
    if (!bench.SendDirective(StartCommand({.id = after}))) {
      seen.failure = "kill " + std::to_string(n) + ": the directive after it did not go out on one stream (" +
                     std::to_string(bench.agent.Registrations().size()) + " registrations)";
      return seen;
    }
    if (!WaitForSessionCall(bench, "POST", after, "/launchtoken")) {
      seen.failure = "kill " + std::to_string(n) + ": the directive after it was not served";
      return seen;
    }
    ++seen.served;
    // Read at the end of the round, so that a second registration arriving late is counted too.
    seen.most_registrations = std::max(seen.most_registrations, static_cast<int>(bench.agent.Registrations().size()));
  }
  return seen;
}

bool WaitForSessionCall(const Bench& bench, const std::string& method, const std::string& session_id,
                        const std::string& suffix, std::chrono::milliseconds limit) {
  const std::string target = SessionTarget(session_id, suffix);
  return Eventually(
      [&] {
        for (const auto& r : bench.remote_assist.SessionRequests()) {
          // The target must match exactly: "k-1" with "/master" means
          // "/api/v1/rasessions/k-1/master". A call recorded before the wait began counts as well.
          if (r.value("method", "") == method && r.value("target", "") == target) return true;
        }
        return false;
      },
      limit);
}

std::vector<std::string> SessionCalls(const Bench& bench, const std::string& session_id) {
  std::vector<std::string> calls;
  const std::string prefix = SessionTarget(session_id, "");
  for (const auto& r : bench.remote_assist.SessionRequests()) {
    const std::string target = r.value("target", "");
    // The slash keeps other sessions out whose ids begin alike: for "k-1", "k-1/launchtoken"
    // passes while "k-10" and "k-1-after" do not.
    if (target != prefix && !target.starts_with(prefix + "/")) continue;
    calls.push_back(r.value("method", "") + " " + target + " -> " + std::to_string(r.value("status", 0)));
  }
  return calls;
}

nlohmann::json EndReason(const Bench& bench, const std::string& session_id) {
  nlohmann::json reason;
  for (const auto& r : bench.remote_assist.SessionRequests()) {
    if (r.value("method", "") != "PATCH" || r.value("target", "") != SessionTarget(session_id, "")) continue;
    nlohmann::json body = nlohmann::json::parse(r.value("body", ""), nullptr, /*allow_exceptions=*/false);
    // A later PATCH overwrites an earlier one, so the last reason wins; with none the result is
    // null.
    if (body.is_object() && body.contains("endReason")) reason = body["endReason"];
  }
  return reason;
}

std::vector<RecordPlaces> WhereRecordsWent(const Bench& bench, const std::vector<std::string>& messages) {
  std::vector<RecordPlaces> places;
  std::vector<nlohmann::json> intake;
  for (const auto& r : bench.remote_assist.Requests()) {
    // Only accepted uploads count: 204 / 100 is 2 and passes, 503 / 100 is 5 and is dropped. A
    // batch refused once and then accepted is thus counted once.
    if (r.value("target", "") != "/api/v2/logs" || r.value("status", 0) / 100 != 2) continue;
    nlohmann::json items = nlohmann::json::parse(r.value("body", ""), nullptr, /*allow_exceptions=*/false);
    if (items.is_array()) intake.insert(intake.end(), items.begin(), items.end());
  }
  const std::vector<nlohmann::json> file_log = bench.host.FileLog();
  for (const std::string& message : messages) {
    // One entry per message in the order given. A count of 0 means the record is missing there,
    // above 1 that it arrived repeatedly.
    RecordPlaces place{.message = message};
    place.at_intake = std::count_if(intake.begin(), intake.end(),
                                    [&](const nlohmann::json& item) { return item.value("message", "") == message; });
    place.in_file_log = std::count_if(file_log.begin(), file_log.end(),
                                      [&](const nlohmann::json& line) { return line.value("msg", "") == message; });
    places.push_back(place);
  }
  return places;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or ")", so the split starts
  // behind the last one. f[0] is then field 3 of the line, which puts field 14 at f[11].
  const size_t name_end = text.rfind(')');
  // A process that is gone leaves the text empty and gives -1.
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 13) return -1;
  // utime and stime, fields 14 and 15 of the line.
  return static_cast<double>(std::stol(f[11]) + std::stol(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // stol skips the blanks and stops at the unit: "VmHWM:  5120 kB" gives 5120. Without such a
    // line the result is -1.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace e2e
