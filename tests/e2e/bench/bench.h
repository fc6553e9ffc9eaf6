// The whole end-to-end bench: a fresh simulated host, ra-sim, the device agent and the service,
// with what a test needs to play sessions and to look at what an outside observer sees. Every
// process of the run ends with the bench, also when a test fails half-way.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/bench/host.h"
#include "tests/e2e/bench/process.h"
#include "tests/e2e/bench/simulators.h"

namespace e2e {

// A remote-assist session as the device agent forwards it.
struct Session {
  std::string id;
  std::string mode = "SESSION_MODE_SILENT";
  std::string initiator_name = "Ada Admin";
  std::string initiator_email = "ada@example.com";
  uint64_t valid_until = 1900000000;
  std::string organization = "org-7";
};

// The device agent's command that sends `session` as a start directive.
std::string StartCommand(const Session& session);
// The session token of `session_id`: a JWT whose claims name only the session (no tenant, so the
// service keeps its configured base URL); nobody checks its signature.
std::string SessionToken(const std::string& session_id);

// One running instance of the assist app.
struct AppInstance {
  ProcessInfo main;       // the process the service started
  std::vector<int> pids;  // all six
  int session = -1;       // the Windows session it was started in (DEDARU_SESSION_ID)
};

// Ends every process of the namespace other than the test's when it goes.
struct KillEverythingOnExit {
  ~KillEverythingOnExit();
};

class Bench {
 public:
  struct Options {
    std::vector<std::string> ra_sim_flags = {};  // --fault
    nlohmann::json ra_sim_script = nullptr;      // given to ra-sim as a --script file when not null
  };

  Bench() : Bench(Options{}) {}
  explicit Bench(const Options& options);
  // Prints what the run left (file log, intake, ra-sim's requests) when the test failed.
  ~Bench();

  // Starts the service, with the environment entries `extra` besides the bench's; whether it
  // registered at the device agent in time.
  bool StartServiceAndAwaitRegistration(const std::vector<std::string>& extra = {});

  // Has the device agent send a directive (`command`: "start {...}", "end s-1"); whether it went
  // out on exactly one stream, the service's.
  bool SendDirective(const std::string& command) const;

  // The assist app's processes as they run now.
  std::vector<ProcessInfo> AppProcesses() const;
  // Waits until exactly one complete instance of the app runs (six processes, all started).
  std::optional<AppInstance> WaitForApp() const;
  // Waits until no process of the app is left.
  bool WaitForNoApp() const;
  // Waits, up to `limit`, until the app process `pid` has logged the launch token it received;
  // that token.
  std::optional<std::string> WaitForAppLaunchToken(int pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Waits until the intake has received a log item with the message `message`; the first one.
  std::optional<nlohmann::json> WaitForLogItem(const std::string& message) const;
  // The intake's items with the message `message`.
  std::vector<nlohmann::json> LogItems(const std::string& message) const;
  // Waits until ra-sim has recorded `count` session API requests; those requests.
  std::vector<nlohmann::json> WaitForSessionRequests(size_t count) const;

  // In this order: the programs end before the rest of the namespace, and that before the host's
  // folder goes.
  Host host;
  KillEverythingOnExit cleanup;
  RemoteAssistSim remote_assist;
  DeviceAgentSim agent;
  std::optional<ServiceRun> service;
};

}  // namespace e2e
