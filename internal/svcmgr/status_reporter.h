// Hands the status reports of a handler, in order, to the platform on a thread of its own, and
// remembers the last one for the control requests.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "internal/svcmgr/channel.h"
#include "internal/svcmgr/status.h"

namespace svcmgr {

class StatusReporter {
 public:
  // `report` is called for every status put on changes().
  explicit StatusReporter(std::function<void(const ServiceStatus&)> report);
  // Finishes.
  ~StatusReporter();
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

  // The channel the handler reports on.
  Channel<ServiceStatus>& changes() { return changes_; }

  // The last status handed to `report`; state stopped before the first.
  ServiceStatus Current() const;

  // Closes changes() and waits until every status put there was reported.
  void Finish();

 private:
  std::function<void(const ServiceStatus&)> report_;
  Channel<ServiceStatus> changes_;
  mutable std::mutex mu_;
  ServiceStatus current_{.state = kStopped};
  std::thread thread_;
};

}  // namespace svcmgr
