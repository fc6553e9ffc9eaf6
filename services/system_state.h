// What the session workflows ask of the Windows machine: the sessions with a logged-on user, which
// of them are unlocked, and the session attached to the console.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/error.h"
#include "internal/service/system/user.h"

namespace winsystem {
class Monitor;
}

namespace services {

class SystemState {
 public:
  virtual ~SystemState() = default;
  // The session attached to the physical console; 0xFFFFFFFF when none is.
  virtual uint32_t GetActiveConsoleSessionID() const = 0;
  // One User per Windows session in the active state, in enumeration order; the enumeration's
  // error unchanged.
  virtual base::Result<std::vector<winsystem::User>> GetLoggedInUsers() const = 0;
  // The members of `users` whose screen is unlocked, in the given order.
  virtual std::vector<winsystem::User> GetScreenUnlockedUsers(const std::vector<winsystem::User>& users) const = 0;
};

// The SystemState that `monitor` answers.
std::shared_ptr<SystemState> SystemStateOf(std::shared_ptr<const winsystem::Monitor> monitor);

}  // namespace services
