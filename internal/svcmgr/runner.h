// The platform's ways of running a service handler.
#pragma once

#include <string>

#include "common/base/error.h"
#include "internal/svcmgr/handler.h"
#include "internal/svcmgr/service_start.h"

namespace svcmgr {

// Whether the service control manager started this process.
base::Result<bool> IsWindowsService();

// Runs `handler` as the service `name` under the service control manager (see ServeStart);
// returns once the service has stopped and its main function has ended. When the control handler
// cannot be registered, `abandon` is called with the error on the service's thread (it ends the
// process: the dispatcher would never return).
base::Status RunService(const std::string& name, Handler& handler, const Abandon& abandon);

// Runs `handler` on the calling thread as a stand-in of the service `name` in the console: the
// start arguments are {name}, and each console interrupt (Ctrl+C or Ctrl+Break; SIGINT or SIGTERM
// on POSIX) becomes a stop request. A non-zero exit code of the handler is returned as an error.
base::Status RunConsole(const std::string& name, Handler& handler);

}  // namespace svcmgr
