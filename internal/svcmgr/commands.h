// The steps of the install, start, remove and stop commands. Each returns the error that stopped
// it; the texts are those the user sees inside "failed to <command> <name>: <error>".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "internal/svcmgr/clock.h"
#include "internal/svcmgr/mgr.h"

namespace svcmgr {

// The event-log registration of a service's source.
struct EventLogRegistry {
  std::function<base::Status(const std::string& name, uint32_t typesSupported)> install;
  std::function<base::Status(const std::string& name)> remove;
};

// A connector to the service control manager of the local machine.
using MgrConnector = std::function<base::Result<std::unique_ptr<MgrInterface>>()>;

// The absolute path of the program started as `argv0`, the first command-line element. A path
// without an extension that names no file is tried again with ".exe". A directory fails with
// "<path> is directory".
base::Result<std::string> exePath(const std::string& argv0);

// The recovery actions of the installed service: restart after a crash, 5 s after the first,
// 60 s after the second and every later one; the count of crashes starts anew after a day.
inline constexpr std::chrono::seconds kRecoveryResetPeriod = std::chrono::hours(24);
inline const std::vector<std::chrono::milliseconds> kRecoveryRestartDelays = {
    std::chrono::seconds(5), std::chrono::seconds(60), std::chrono::seconds(60)};

// Creates the service `name` (own process, demand start, errors ignored, start arguments "is"
// and "auto-started", the recovery actions above) and registers its event-log source; a failed
// registration deletes the service again ("SetupEventLogSource() failed: <error>"). An existing
// service fails with "service <name> already exists".
base::Status installService(const std::string& name, const std::string& displayName,
                            const std::string& description, const std::string& exePath,
                            MgrInterface& m, const EventLogRegistry& registry);

// A connection to the service control manager and the service opened through it.
struct OpenedService {
  std::unique_ptr<MgrInterface> mgr;
  std::unique_ptr<ServiceInterface> service;
};

// Connects and opens the service `name`; a failed open disconnects and fails with
// "could not access service: <error>".
base::Result<OpenedService> initService(const std::string& name, const MgrConnector& connect);

// Starts the service with the arguments "is" and "manual-started" without waiting for it to run.
// Closes `s`.
base::Status startService(const std::string& name, ServiceInterface& s);

// Marks the service for deletion and removes its event-log source. Closes `s`.
base::Status removeService(const std::string& name, ServiceInterface& s,
                           const EventLogRegistry& registry);

// Sends the control `code` and waits until the service reports the state `wanted`, looking every
// timing.controlPoll until timing.controlDeadline has passed. Closes `s`.
base::Status controlService(const std::string& name, uint32_t code, uint32_t wanted,
                            ServiceInterface& s, const Clock& clock, const Timing& timing);

}  // namespace svcmgr
