// The service handler that runs a Task: it reports the service running at once, runs Start on a
// thread of its own, and turns stop and shutdown requests into Stop.
#pragma once

#include <memory>
#include <string>

#include "common/log/logger.h"
#include "internal/svcmgr/clock.h"
#include "internal/svcmgr/event_log.h"
#include "internal/svcmgr/handler.h"
#include "internal/svcmgr/task.h"

namespace svcmgr {

class taskRunner : public Handler {
 public:
  // `task` and `eventLog` must outlive the runner. Uses clock.sleep for the interrogation pause
  // and the timing's interrogatePause and stopTimeout.
  taskRunner(std::string name, Task& task, std::shared_ptr<common::logging::Logger> logger,
             const EventLog& eventLog, Clock clock, Timing timing);

  // Reports start pending, then running (accepting stop and shutdown), starts the task, and
  // serves control requests until stop or shutdown: then reports stop pending, calls Stop with a
  // context of timing.stopTimeout, reports stopped and returns (false, 0). Start's thread is left
  // to end on its own.
  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args,
                                    Channel<ChangeRequest>& requests,
                                    Channel<ServiceStatus>& changes) override;

 private:
  void LogError(const std::string& text) const;

  std::string name_;
  Task& task_;
  std::shared_ptr<common::logging::Logger> logger_;
  const EventLog& eventLog_;
  Clock clock_;
  Timing timing_;
};

}  // namespace svcmgr
