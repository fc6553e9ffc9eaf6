// Win32 details of the launch steps, for the Win32 code and its tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/base/error.h"
#include "platform/win/unique_handle.h"
#include "internal/service/system/launch.h"

namespace winsystem {

struct SessionToken::State {
  platform::ScopedHandle token;
};

// The desktop that a launched app is started on: the default desktop of the interactive window
// station of its session.
inline constexpr wchar_t kInteractiveDesktop[] = L"winsta0\\default";

// The session of the process `pid` (ProcessIdToSessionId), or the system's error.
base::Result<uint32_t> ProcessSession(uint32_t pid);

using SessionOfProcess = std::function<base::Result<uint32_t>(uint32_t pid)>;

// The id of the first process in a Toolhelp snapshot whose executable file name equals `name`
// exactly (letter case included) and whose session, as `session_of` tells, is `session`. A
// process whose session cannot be told (it may have ended since the snapshot) is passed over.
// Errors: the snapshot's, and ERROR_NO_MORE_FILES's text when the walk ends without a match.
base::Result<uint32_t> processID(const std::string& name, uint32_t session,
                                 const SessionOfProcess& session_of = ProcessSession);

}  // namespace winsystem
