// Monitor answers the service's questions about the Windows machine: the sessions with a logged-on
// user and their lock state, the session attached to the console, and whether the device agent
// runs and owns its local port. It keeps no state: every call asks the system afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/base/error.h"
#include "platform/processes.h"
#include "platform/sessions.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/user.h"

namespace winsystem {

// The session enumeration of the local machine (platform::EnumerateSessions in production).
using SessionEnumerator =
    std::function<base::Result<std::vector<platform::WtsSession>>(const platform::SessionQuery&)>;
// The list of running processes (platform::SnapshotProcesses in production).
using ProcessLister = std::function<base::Result<std::vector<platform::ProcessEntry>>()>;

// The device agent's local port and process name, fixed here.
inline constexpr const char* kCVAPort = "52022";
inline constexpr const char* kCVAProcessName = "corvane-agent.exe";
// How long the PowerShell query of the port's owner may take; past it the port counts as not the
// agent's.
inline constexpr std::chrono::milliseconds kPortOwnerQueryLimit{15000};

class Monitor {
 public:
  // `processes` and `run` are the probes of GetCVAStatus; tests replace them.
  explicit Monitor(SessionEnumerator sessions = platform::EnumerateSessions,
                   ProcessLister processes = platform::SnapshotProcesses, CommandRunner run = RunCommand);

  // One User per session in the active connection state, in enumeration order, unlocked when its
  // lock state reads WTS_SESSIONSTATE_UNLOCK. An empty list when none is active; the
  // enumeration's error unchanged.
  base::Result<std::vector<User>> GetLoggedInUsers() const;

  // The members of `users` whose screen is unlocked, in the given order.
  std::vector<User> GetScreenUnlockedUsers(const std::vector<User>& users) const;

  // WTSGetActiveConsoleSessionId's answer unchanged (0xFFFFFFFF: no session at the console).
  uint32_t GetActiveConsoleSessionID() const;

  // None when "corvane-agent.exe" runs (name compared ignoring case) and owns local port 52022;
  // else "CVA Service (corvane-agent.exe) not running", "the specified port 52022 doesn't host
  // CVA Process", or that text followed by ", but another process: (<PowerShell's output>) is
  // using the port".
  base::Status GetCVAStatus() const;

  // Releases nothing; always none.
  base::Status Close() const;

  // Members of the workflows' interface that this platform does not provide. GetActiveUsers gives
  // an empty list; the others the error "not implemented".
  std::vector<User> GetActiveUsers() const;
  base::Result<int> GetCurrentConsoleUser() const;
  base::Result<std::vector<User>> GetLastUnlockedUserFromConsole() const;
  base::Result<std::chrono::system_clock::time_point> GetLastLoginTime() const;
  base::Result<bool> IsMdmEnrolled() const;
  base::Result<bool> IsScreenUnLocked(int session) const;

 private:
  SessionEnumerator sessions_;
  ProcessLister processes_;
  CommandRunner run_;
};

}  // namespace winsystem
