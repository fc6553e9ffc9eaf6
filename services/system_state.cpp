/*
 * Answers the workflows' questions about Windows sessions by passing each one to a shared
 * winsystem::Monitor and returning what it says. The adapter caches nothing, so every call asks
 * the monitor again.
 */
#include "services/system_state.h"

#include "internal/service/system/monitor.h"

namespace services {
namespace {

class MonitorState final : public SystemState {
 public:
  explicit MonitorState(std::shared_ptr<const winsystem::Monitor> monitor) : monitor_(std::move(monitor)) {}

  uint32_t GetActiveConsoleSessionID() const override { return monitor_->GetActiveConsoleSessionID(); }
  base::Result<std::vector<winsystem::User>> GetLoggedInUsers() const override { return monitor_->GetLoggedInUsers(); }
  std::vector<winsystem::User> GetScreenUnlockedUsers(const std::vector<winsystem::User>& users) const override {
    return monitor_->GetScreenUnlockedUsers(users);
  }

 private:
  // Shared ownership: the monitor lives at least as long as the SystemState handed out.
  std::shared_ptr<const winsystem::Monitor> monitor_;
};

}  // namespace

std::shared_ptr<SystemState> SystemStateOf(std::shared_ptr<const winsystem::Monitor> monitor) {
  return std::make_shared<MonitorState>(std::move(monitor));
}

}  // namespace services
