// The platform's ways of running a service handler.
#pragma once

#include <string>

#include "common/base/error.h"
#include "internal/svcmgr/handler.h"

namespace svcmgr {

// Whether the service control manager started this process.
base::Result<bool> IsWindowsService();

// Runs `handler` as the service `name` under the service control manager; returns once the
// service has stopped.
base::Status RunService(const std::string& name, Handler& handler);

// Runs `handler` on the calling thread as a stand-in of the service `name` in the console: the
// start arguments are {name}, and each console interrupt (Ctrl+C or Ctrl+Break; SIGINT or SIGTERM
// on POSIX) becomes a stop request. A non-zero exit code of the handler is returned as an error.
base::Status RunConsole(const std::string& name, Handler& handler);

}  // namespace svcmgr
