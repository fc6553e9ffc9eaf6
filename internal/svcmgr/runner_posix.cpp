#include "internal/svcmgr/runner.h"

namespace svcmgr {

// No service control manager exists here: the process always runs from a command line.
base::Result<bool> IsWindowsService() { return false; }

base::Status RunService(const std::string& name, Handler&, const Abandon&) {
  return base::Error("running " + name +
                     " under a service control manager is not supported on this platform");
}

}  // namespace svcmgr
