#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/posix/machine.h"
#include "platform/sessions.h"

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

// While machine.json stays unreadable the console is where the last good read found it: an
// unreadable file is no console change.
uint32_t ActiveConsoleSessionId() {
  static std::mutex mutex;
  static std::optional<std::pair<std::string, uint32_t>> last_good;  // machine file, console session
  std::string path = MachineFilePath();
  auto machine = LoadMachine();
  std::lock_guard lock(mutex);
  if (machine.ok()) {
    last_good.emplace(path, machine->console_session);
    return machine->console_session;
  }
  return last_good && last_good->first == path ? last_good->second : kNoConsoleSession;
}

}  // namespace platform
