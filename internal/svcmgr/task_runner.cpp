#include "internal/svcmgr/task_runner.h"

#include <thread>

#include "common/base/format.h"
#include "common/base/panic.h"

namespace svcmgr {

taskRunner::taskRunner(std::string name, Task& task,
                       std::shared_ptr<common::logging::Logger> logger, const EventLog& eventLog,
                       Clock clock, Timing timing)
    : name_(std::move(name)),
      task_(task),
      logger_(std::move(logger)),
      eventLog_(eventLog),
      clock_(std::move(clock)),
      timing_(timing) {}

void taskRunner::LogError(const std::string& text) const {
  logger_->Error(text);
  eventLog_.Error(text);
}

std::pair<bool, uint32_t> taskRunner::Execute(const std::vector<std::string>&,
                                              Channel<ChangeRequest>& requests,
                                              Channel<ServiceStatus>& changes) {
  logger_->Info("received service start request");
  changes.Send(ServiceStatus{.state = kStartPending});

  // Start's outcome: at most one error, then closed. It shares the requests' group so that one
  // wait covers both; the Start thread co-owns it because Start may outlive this call.
  auto started = std::make_shared<Channel<base::Error>>(1, requests.group());
  changes.Send(ServiceStatus{.state = kRunning, .acceptedControls = kAcceptStop | kAcceptShutdown});

  std::thread([&task = task_, started] {
    base::Guard([&] {
      if (base::Status err = task.Start()) started->Send(*err);
      started->Close();
    });
  }).detach();

  bool watchStart = true;
  for (;;) {
    std::optional<ChangeRequest> request;
    {
      ChannelGroup& group = *requests.group();
      std::unique_lock lock(group.mu);
      group.cv.wait(lock, [&] { return requests.ReadyLocked() || (watchStart && started->ReadyLocked()); });
      if (watchStart && started->ReadyLocked()) {
        std::optional<base::Error> err = started->TakeLocked();
        lock.unlock();
        if (err) {
          LogError(base::Sprintf("failed service: %v", *err));
        } else {
          LogError("service unexpectedly quit without error");
          watchStart = false;
        }
        continue;
      }
      request = requests.TakeLocked();
    }
    if (!request) {
      // The platform closed the request channel: nobody can ask for a stop any more.
      return {false, 0};
    }

    switch (request->cmd) {
      case kControlInterrogate:
        changes.Send(request->currentStatus);
        clock_.sleep(timing_.interrogatePause);
        changes.Send(request->currentStatus);
        break;
      case kControlStop:
      case kControlShutdown: {
        logger_->Info("received service stop request");
        changes.Send(ServiceStatus{.state = kStopPending});
        base::Context ctx = base::Context::WithTimeout(timing_.stopTimeout);
        if (base::Status err = task_.Stop(ctx)) {
          LogError(base::Sprintf("failed to stop service: %v", *err));
        }
        changes.Send(ServiceStatus{.state = kStopped});
        ctx.Cancel();
        return {false, 0};
      }
      default:
        LogError(base::Sprintf("unexpected control request #%d", request->cmd));
    }
  }
}

}  // namespace svcmgr
