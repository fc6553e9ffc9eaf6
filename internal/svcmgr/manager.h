// The service host: runs a Task as the Windows service, or in the console for debugging, and
// installs, removes, starts and stops the service, as the command line asks.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "internal/svcmgr/clock.h"
#include "internal/svcmgr/event_log.h"
#include "internal/svcmgr/platform.h"
#include "internal/svcmgr/task.h"

namespace svcmgr {

// The texts that identify the service.
struct Identity {
  std::string name;
  std::string displayName;
  // Registered as the service's description at installation.
  std::string description;
};

// The process and the platform as the manager sees them.
struct Options {
  // The command line, program path first.
  std::vector<std::string> args{};
  Platform platform = Platform::Default();
  Clock clock = RealClock();
  Timing timing{};
  // Where usage and fatal messages go.
  std::ostream* errOut = &std::cerr;
  // Ends the process with the exit code. A replacement must not return normally (tests throw).
  std::function<void(int)> exit = [](int code) { std::exit(code); };
};

class Manager {
 public:
  Manager(Identity identity, std::shared_ptr<common::logging::Logger> logger, Options options);

  // Serves the service when the service control manager started the process; otherwise runs the
  // command word of the command line (debug, install, start, remove, stop). Ends the process
  // itself on usage errors (exit code 2) and failed commands (exit code 1).
  void Run(Task& task);

  // Runs `task` as the service `name`: under the service control manager, or with `debug` in the
  // console, writing event entries to the event log (service mode) when it opened. A service that
  // cannot register its control handler is logged as a failed run ("<name> service failed") and
  // ends the process with code 1.
  void runService(const std::string& name, bool debug, Task& task);

  // Writes the usage text with `message` to the error output and ends the process with code 2.
  void usage(const std::string& message);

 private:
  // Writes `message` in the standard logger's form to the error output and ends the process with
  // code 1.
  void fatal(const std::string& message);
  // Ends a failed command with "failed to <cmd> <name>: <err>".
  void failed(const std::string& cmd, const base::Error& err);
  void runCommand(const std::string& cmd);

  std::string name_;
  std::string displayName_;
  std::string description_;
  std::shared_ptr<common::logging::Logger> logger_;
  Options options_;
  EventLog eventLog_;
};

// The manager of the service `identity`, logging through `logger` with the field "service_name".
Manager New(const Identity& identity, const std::shared_ptr<common::logging::Logger>& logger,
            Options options);

}  // namespace svcmgr
