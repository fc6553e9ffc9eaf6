// The security descriptors that WriteNewFile gives new files on Windows.
#pragma once

#include "internal/platform/files.h"

namespace platform {

// The descriptor for `access` in the security descriptor definition language (SDDL).
const wchar_t* FileSecurityDescriptor(FileAccess access);

}  // namespace platform
