// What the fault rows of the network peers play and look at: the device agent's crashes in a row,
// the session calls and end reasons at the remote-assist service, and where each of the service's
// log records went.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/bench/bench.h"

namespace e2e {

// What PlayAgentKills saw.
struct AgentKills {
  int kills = 0;    // the crashes played
  int served = 0;   // the start directives sent after a crash that reached ra-sim as a launch token request
  int most_registrations = 0;  // the most registrations one run of the agent took
  std::chrono::milliseconds slowest_registration{0};  // longest time from a restart to the registration
  std::string failure;  // the first step that failed; empty when none did
};

// With the service registered at the agent, `kills` times: kills the agent at once (SIGKILL) while
// the stream is open, every other time while a start directive ("k-<n>") is being handled (its
// join answered), starts the agent again, waits for the service's registration, checks that the
// directive being handled went on to its launch token and that a new start directive
// ("k-<n>-after") goes out on exactly one stream and is served. Stops at the first failed step.
AgentKills PlayAgentKills(Bench& bench, int kills);

// Whether ra-sim has answered a request `method` of the session API for `session_id` whose target
// ends with `suffix` ("/master", "/launchtoken", "" for the end); waits up to `limit`.
bool WaitForSessionCall(const Bench& bench, const std::string& method, const std::string& session_id,
                        const std::string& suffix, std::chrono::milliseconds limit = std::chrono::seconds(60));

// The session API requests of `session_id` so far, "METHOD target -> status" each.
std::vector<std::string> SessionCalls(const Bench& bench, const std::string& session_id);

// The "endReason" of the last end request (PATCH) of `session_id` at ra-sim; null when none came.
nlohmann::json EndReason(const Bench& bench, const std::string& session_id);

// Where the service's records with the messages `messages` went: for each message, how many
// the intake accepted (2xx) and how many the file log took.
struct RecordPlaces {
  std::string message;
  size_t at_intake = 0;
  size_t in_file_log = 0;
};
std::vector<RecordPlaces> WhereRecordsWent(const Bench& bench, const std::vector<std::string>& messages);

// User and system CPU time of the process `pid` so far, in seconds; -1 when it is gone.
double CpuSeconds(pid_t pid);

// The largest resident memory that the process `pid` has had, in KiB; -1 when it is gone.
long PeakResidentKiB(pid_t pid);

}  // namespace e2e
