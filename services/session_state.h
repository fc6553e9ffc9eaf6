// The process-wide state of the one remote-assist session the service takes part in: the session
// config, the user launch token and the Windows console session. Three independent items, each
// behind its own reader/writer lock; every operation takes one lock for one read or write.
// Memory only: a restarted service starts from the initial values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "corvane/remote_assist_agent/session_info.pb.h"

namespace services {

using corvane::remote_assist_agent::SessionInfo;
using corvane::remote_assist_agent::SessionStart;

// Installs a new session config: sessionInfo = `info` (that very record, shared, not copied),
// session_new = true, ipcToken = `ipc_token`. `info` must not be null.
void NewSessionConfig(std::shared_ptr<const SessionInfo> info, std::string ipc_token);

// The current session config, never null. A session is active exactly when it has a sessionInfo.
// Records are never changed once installed: the caller may keep and use one after the store has
// moved on.
std::shared_ptr<const SessionStart> GetSessionConfig();

// Installs a new, empty session config (no session).
void ResetSessionConfig();

// Stores the launch token that the assist app fetches.
void UpdateUserLaunchToken(std::string token);

// The stored launch token, empty when none.
std::string GetUserLaunchToken();

// Stores the empty launch token.
void ResetUserLaunchToken();

// Stores the Windows session number of the assist app; 0 leaves the stored number unchanged.
void UpdateWinConsoleSession(std::int64_t session);

// The stored Windows session number, 0 when none.
std::int64_t GetWinConsoleSession();

// Stores 0 (no Windows session recorded).
void ResetWinConsoleSession();

}  // namespace services
