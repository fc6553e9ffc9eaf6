// The secure attention sequence (the software form of Ctrl+Alt+Del).
#pragma once

#include "common/base/error.h"

namespace platform {

// Generates the secure attention sequence: SendSAS(as_user) of sas.dll, loaded from the system
// directory on first use; SendSAS reports nothing back. An error only when the function cannot be
// found. On the simulated host one line is appended to $DEDARU_SYSROOT/sas.log instead.
base::Status SendSAS(bool as_user);

}  // namespace platform
