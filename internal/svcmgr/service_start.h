// One start of a service from the service's main function, with the calls to the service control
// manager passed in, so that the order of its steps is the same on every platform and testable
// without one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "internal/svcmgr/channel.h"
#include "internal/svcmgr/handler.h"
#include "internal/svcmgr/status_reporter.h"

namespace svcmgr {

// Ends the process after a failure that leaves the service unable to run at all; never returns.
using Abandon = std::function<void(const base::Error& err)>;

struct ServiceCalls {
  // Registers the control handler, after which control requests may arrive; an error when the
  // service control manager refuses it.
  std::function<base::Status()> registerHandler;
  // Called when registration failed: without a registered handler the service cannot report
  // stopped, so the service control manager would never release the process.
  Abandon abandon;
};

// Serves one start: registers the control handler, runs `handler` with `args` and `requests`
// while `reporter` makes its reports in order, and once Execute has returned and every report
// was made, reports stopped with Execute's exit code unless the last report was stopped already.
// So stopped is reported exactly once, and last; after it the caller must not touch the run's
// objects from this thread before the dispatcher has let the process go on.
void ServeStart(Handler& handler, const std::vector<std::string>& args, Channel<ChangeRequest>& requests,
                StatusReporter& reporter, const ServiceCalls& calls);

}  // namespace svcmgr
