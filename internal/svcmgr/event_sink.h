// Where the service host writes its event entries: the Windows event log in service mode, the
// console in debug mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/error.h"

namespace svcmgr {

// The event identifier of every entry the service host writes.
inline constexpr uint32_t kEventId = 1;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual base::Status Info(uint32_t eventId, const std::string& text) = 0;
  virtual base::Status Error(uint32_t eventId, const std::string& text) = 0;
  // Releases the sink; later entries fail.
  virtual base::Status Close() = 0;
};

// The event log of the local machine with the source `name`.
base::Result<std::unique_ptr<EventSink>> OpenEventLogSink(const std::string& name);

// Writes each entry as one line "<name> <kind> <eventId>: <text>" to standard error.
std::unique_ptr<EventSink> NewConsoleSink(const std::string& name);

}  // namespace svcmgr
