// Console interrupts of the platform: Ctrl+C and Ctrl+Break on Windows, SIGINT and SIGTERM on
// POSIX.
#pragma once

#include <functional>
#include <memory>

#include "common/base/error.h"

namespace svcmgr {

// While alive, turns every console interrupt of the process into a call of the function given to
// WatchInterrupts instead of ending the process. Destroying it restores the earlier handling.
class InterruptWatch {
 public:
  virtual ~InterruptWatch() = default;
};

// Starts watching; `onInterrupt` runs once per interrupt, on a thread other than the caller's.
// One watch at a time per process.
base::Result<std::unique_ptr<InterruptWatch>> WatchInterrupts(std::function<void()> onInterrupt);

}  // namespace svcmgr
