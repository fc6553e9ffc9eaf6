#include "internal/svcmgr/eventlog_source.h"

namespace svcmgr {

base::Status InstallEventLogSource(const std::string&, uint32_t) {
  return base::Error("the Windows event log is not supported on this platform");
}

base::Status RemoveEventLogSource(const std::string&) {
  return base::Error("the Windows event log is not supported on this platform");
}

}  // namespace svcmgr
