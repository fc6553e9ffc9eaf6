// The program entry of the service: build-information flags, the file logger, then the service
// host.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/log/logger.h"
#include "internal/svcmgr/manager.h"

namespace service {

// The service's identity.
inline const svcmgr::Identity kServiceIdentity{
    .name = "DEDAru",
    .displayName = "Corvane Assist Service",
    .description = "Corvane Assist Service for orchestrating CV Darera vidodu session",
};

struct BuildInfo {
  std::string version;
  std::string revision;
  std::string date;
};

// What the entry calls once flags are handled.
struct EntrySteps {
  // Makes the file logger.
  std::function<base::Result<std::shared_ptr<common::logging::Logger>>()> newFileLogger;
  // Runs the service host with the file logger.
  std::function<void(const std::shared_ptr<common::logging::Logger>&)> serve;
};

// Runs the entry on the command line `args` (program path first) and returns the exit code:
// -version, -revision or -date print that build text (only the first of them, in this order) to
// `out`; a flag error writes the error and the flag list to `err` and gives 2 (-h and -help give
// 0). Otherwise it makes the file logger (on failure it prints
// "error creating file logging handler  <error>" to `out` and gives 0), logs
// "Creating DEDAru Service" and serves.
int Main(const std::vector<std::string>& args, const BuildInfo& build, std::ostream& out,
         std::ostream& err, const EntrySteps& steps);

}  // namespace service
