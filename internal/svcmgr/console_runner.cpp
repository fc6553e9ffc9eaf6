#include "common/base/format.h"
#include "internal/svcmgr/interrupt.h"
#include "internal/svcmgr/runner.h"
#include "internal/svcmgr/status_reporter.h"

namespace svcmgr {

base::Status RunConsole(const std::string& name, Handler& handler) {
  // The console has no one to report to; the reporter only keeps the current status.
  StatusReporter reporter([](const ServiceStatus&) {});
  Channel<ChangeRequest> requests;
  base::Result<std::unique_ptr<InterruptWatch>> watch = WatchInterrupts([&] {
    requests.Send(ChangeRequest{.cmd = kControlStop, .currentStatus = reporter.Current()});
  });
  if (!watch.ok()) return watch.error();

  auto [serviceSpecific, exitCode] = handler.Execute({name}, requests, reporter.changes());
  watch->reset();
  reporter.Finish();
  if (exitCode != 0) {
    return base::Errorf("%s exited with %s code %d", name,
                        serviceSpecific ? "service-specific" : "Win32", exitCode);
  }
  return std::nullopt;
}

}  // namespace svcmgr
