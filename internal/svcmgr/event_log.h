// The process's event sink and the flag that says whether entries are written to it: set before
// the service handler runs, only read afterwards.
#pragma once

#include <memory>
#include <string>

#include "internal/svcmgr/event_sink.h"

namespace svcmgr {

struct EventLog {
  std::unique_ptr<EventSink> sink;
  // Whether the Windows event log opened (service mode only).
  bool available = false;

  // Writes an entry with kEventId when available; a failed write is dropped.
  void Info(const std::string& text) const;
  void Error(const std::string& text) const;
};

}  // namespace svcmgr
