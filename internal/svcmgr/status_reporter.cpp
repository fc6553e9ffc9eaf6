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

}  // namespace svcmgr
