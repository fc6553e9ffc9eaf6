// Errors of failed Win32 calls, carrying the system's text for the error code.
#pragma once

#include <windows.h>

#include <string>

#include "common/base/error.h"

namespace platform {

// The system's message for the Win32 error `code` without its line end, for example
// "The specified service does not exist as an installed service."; "Win32 error <code>" when the
// system has none.
std::string WinErrorText(DWORD code);

// An Error with WinErrorText(code). Capture `code` with GetLastError() right at the failing call.
base::Error WinError(DWORD code);

}  // namespace platform
