#include "internal/svcmgr/service_start.h"

namespace svcmgr {

void ServeStart(Handler& handler, const std::vector<std::string>& args, Channel<ChangeRequest>& requests,
                StatusReporter& reporter, const ServiceCalls& calls) {
  if (base::Status err = calls.registerHandler()) {
    reporter.Finish();
    calls.abandon(*err);
    return;
  }
  auto [serviceSpecific, exitCode] = handler.Execute(args, requests, reporter.changes());
  // The Win32 exit code 1066 (ERROR_SERVICE_SPECIFIC_ERROR) says that the service-specific code
  // holds the reason.
  ServiceStatus stopped{.state = kStopped};
  if (serviceSpecific) {
    stopped.win32ExitCode = kServiceSpecificError;
    stopped.serviceSpecificExitCode = exitCode;
  } else {
    stopped.win32ExitCode = exitCode;
  }
  reporter.FinishStopped(stopped);
}

}  // namespace svcmgr
