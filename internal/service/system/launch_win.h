// Win32 details of the launch steps, for the Win32 code and its tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/base/error.h"
#include "internal/platform/win/unique_handle.h"
#include "internal/service/system/launch.h"

namespace winsystem {

struct SessionToken::State {
  platform::ScopedHandle token;
};

// The id of the first process in a Toolhelp snapshot whose executable file name equals `name`
// exactly (letter case included) and whose session is `session`. Errors: the snapshot's,
// ProcessIdToSessionId's for a process of that name, and ERROR_NO_MORE_FILES's text when the walk
// ends without a match.
base::Result<uint32_t> processID(const std::string& name, uint32_t session);

}  // namespace winsystem
