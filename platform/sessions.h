// The Windows sessions of the local machine (Terminal Services) and the session attached to the
// physical console. On Windows the WTS API; on the simulated host $DEDARU_SYSROOT/machine.json,
// read afresh at every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace platform {

// WTS_CONNECTSTATE_CLASS: the connection state of a Windows session.
enum class ConnectState : uint32_t {
  kActive = 0,
  kConnected = 1,
  kConnectQuery = 2,
  kShadow = 3,
  kDisconnected = 4,
  kIdle = 5,
  kListen = 6,
  kReset = 7,
  kDown = 8,
  kInit = 9,
};

// Lock states of a session's extended information (WTS_SESSIONSTATE_*).
inline constexpr uint32_t kSessionLocked = 0;
inline constexpr uint32_t kSessionUnlocked = 1;
inline constexpr uint32_t kSessionLockUnknown = 0xFFFFFFFF;

// The session id that WTSGetActiveConsoleSessionId returns when no session is attached.
inline constexpr uint32_t kNoConsoleSession = 0xFFFFFFFF;

// What an enumeration collects.
struct SessionQuery {
  // Keep only the sessions in one of these states; empty keeps every session.
  std::vector<ConnectState> states;
  // Read each kept session's extended information (its lock state).
  bool extended_info = false;
};

// One Windows session as enumerated.
struct WtsSession {
  uint32_t id = 0;
  std::string station;  // window station name, e.g. "Console" or "RDP-Tcp#3"
  ConnectState state = ConnectState::kActive;
  // With extended_info: the lock state read for the session, kSessionLocked when it could not be
  // read. Without it: kSessionLocked.
  uint32_t lock_state = kSessionLocked;
};

// The sessions of the local machine in the order the system enumerates them, filtered and
// completed as `query` asks. An error of the enumeration itself is returned unchanged.
base::Result<std::vector<WtsSession>> EnumerateSessions(const SessionQuery& query);

// The id of the session attached to the physical console (WTSGetActiveConsoleSessionId of
// kernel32.dll, loaded from the system directory); kNoConsoleSession when none is attached or the
// answer cannot be had. On the simulated host, while machine.json cannot be read, the answer of
// its last good read.
uint32_t ActiveConsoleSessionId();

}  // namespace platform
