#include "internal/svcmgr/event_sink.h"

namespace svcmgr {

base::Result<std::unique_ptr<EventSink>> OpenEventLogSink(const std::string& name) {
  return base::Error("the event log (source " + name + ") is not supported on this platform");
}

}  // namespace svcmgr
