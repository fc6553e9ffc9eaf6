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

  // Finish, then reports `stopped` on the calling thread unless the last status reported (the
  // last one put on changes()) already had the stopped state: the service control manager lets
  // the process go on at the first stopped report, so there must be exactly one, and no report
  // after it.
  void FinishStopped(const ServiceStatus& stopped);

 private:
  std::function<void(const ServiceStatus&)> report_;
  Channel<ServiceStatus> changes_;
  mutable std::mutex mu_;
  ServiceStatus current_{.state = kStopped};
  bool reported_ = false;  // whether report_ was called
  std::thread thread_;
};

}  // namespace svcmgr
