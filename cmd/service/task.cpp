#include "cmd/service/task.h"

namespace service {

base::Status task::Start() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopped_; });
  return std::nullopt;
}

base::Status task::Stop(const base::Context&) {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  return std::nullopt;
}

}  // namespace service
