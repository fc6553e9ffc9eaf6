#include <algorithm>

#include "internal/platform/posix/machine.h"
#include "internal/platform/sessions.h"

namespace platform {
namespace {

uint32_t LockState(const std::string& lock) {
  if (lock == "locked") return kSessionLocked;
  if (lock == "unlocked") return kSessionUnlocked;
  if (lock == "unknown") return kSessionLockUnknown;
  return kSessionLocked;  // "unreadable": what cannot be read counts as locked
}

}  // namespace

base::Result<std::vector<WtsSession>> EnumerateSessions(const SessionQuery& query) {
  auto machine = LoadMachine();
  if (!machine.ok()) return machine.error();
  std::vector<WtsSession> sessions;
  for (const auto& simulated : machine->sessions) {
    if (!query.states.empty() &&
        std::find(query.states.begin(), query.states.end(), simulated.state) == query.states.end()) {
      continue;
    }
    WtsSession session;
    session.id = simulated.id;
    session.station = simulated.station;
    session.state = simulated.state;
    if (query.extended_info) session.lock_state = LockState(simulated.lock);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

uint32_t ActiveConsoleSessionId() {
  auto machine = LoadMachine();
  return machine.ok() ? machine->console_session : kNoConsoleSession;
}

}  // namespace platform
