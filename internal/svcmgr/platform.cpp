#include "internal/svcmgr/platform.h"

#include "internal/svcmgr/eventlog_source.h"
#include "internal/svcmgr/install_location.h"
#include "internal/svcmgr/runner.h"

namespace svcmgr {

Platform Platform::Default() {
  return Platform{
      .isWindowsService = IsWindowsService,
      .openEventLog = OpenEventLogSink,
      .consoleSink = NewConsoleSink,
      .runService = RunService,
      .runConsole = RunConsole,
      .connect = ConnectMgr,
      .eventLogRegistry = {.install = InstallEventLogSource, .remove = RemoveEventLogSource},
      .checkInstallLocation = CheckInstallLocation,
  };
}

}  // namespace svcmgr
