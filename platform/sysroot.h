// Where the fixed Windows paths of the system live on this platform.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// On Windows: `windows_path` unchanged. On the simulated host: a drive path "X:\a\b" becomes
// "$DEDARU_SYSROOT/X/a/b" (default root /var/lib/dedaru/sysroot); other paths are unchanged.
std::string MapWindowsPath(std::string_view windows_path);

// The root of the simulated host's file system ($DEDARU_SYSROOT or its default); empty on Windows.
std::string SysRoot();

}  // namespace platform
