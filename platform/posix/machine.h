// The simulated host's description of its Windows sessions: $DEDARU_SYSROOT/machine.json, for
// example {"console_session": 1, "sessions": [{"id": 1, "state": "active", "lock": "unlocked",
// "winlogon": true}]}. Read afresh at every call so that tests and tools can change it at any time.
// Writers replace the file atomically (a temporary file, then a rename); a read that finds it
// unreadable or incomplete, as a writer in the middle of writing it in place would leave it, is
// tried again for a short time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "platform/sessions.h"

namespace platform {

// One session of machine.json. "state" is a connection state name in lower case ("active",
// "connected", "connectquery", "shadow", "disconnected", "idle", "listen", "reset", "down",
// "init"); "lock" is "locked", "unlocked", "unknown" (the default) or "unreadable" (the session's
// extended information cannot be read); "winlogon" (default false) says whether the session has a
// winlogon.exe; "station" (default "") is its window station name.
struct SimulatedSession {
  uint32_t id = 0;
  ConnectState state = ConnectState::kActive;
  std::string lock = "unknown";
  bool winlogon = false;
  std::string station;
};

struct SimulatedMachine {
  uint32_t console_session = kNoConsoleSession;  // "console_session"; absent: none attached
  std::vector<SimulatedSession> sessions;        // "sessions", in enumeration order
};

// The machine that the text of a machine.json describes; an error saying what does not have the
// form above.
base::Result<SimulatedMachine> ParseMachine(const std::string& text);

// $DEDARU_SYSROOT/machine.json.
std::string MachineFilePath();

// How long a read of machine.json is retried while the file is unreadable, and the pause between
// two tries.
inline constexpr std::chrono::milliseconds kMachineRetryWindow{250};
inline constexpr std::chrono::milliseconds kMachineRetryPause{10};

// The content of machine.json; an error when it cannot be read or does not have the form above
// for all of `retry_window`.
base::Result<SimulatedMachine> LoadMachine(std::chrono::milliseconds retry_window = kMachineRetryWindow);

}  // namespace platform
