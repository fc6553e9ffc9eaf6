#include "internal/svcmgr/status_reporter.h"

#include "common/base/panic.h"

namespace svcmgr {

StatusReporter::StatusReporter(std::function<void(const ServiceStatus&)> report)
    : report_(std::move(report)) {
  thread_ = std::thread([this] {
    base::Guard([this] {
      while (std::optional<ServiceStatus> status = changes_.Receive()) {
        report_(*status);
        std::lock_guard lock(mu_);
        current_ = *status;
        reported_ = true;
      }
    });
  });
}

StatusReporter::~StatusReporter() { Finish(); }

ServiceStatus StatusReporter::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void StatusReporter::Finish() {
  changes_.Close();
  if (thread_.joinable()) thread_.join();
}

void StatusReporter::FinishStopped(const ServiceStatus& stopped) {
  Finish();
  {
    // The reporting thread has ended: current_ is the last status put on changes().
    std::lock_guard lock(mu_);
    if (reported_ && current_.state == kStopped) return;
    current_ = stopped;
    reported_ = true;
  }
  report_(stopped);
}

}  // namespace svcmgr
