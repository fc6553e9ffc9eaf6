#include "internal/svcmgr/event_log.h"

namespace svcmgr {

void EventLog::Info(const std::string& text) const {
  if (available && sink) sink->Info(kEventId, text);
}

void EventLog::Error(const std::string& text) const {
  if (available && sink) sink->Error(kEventId, text);
}

}  // namespace svcmgr
