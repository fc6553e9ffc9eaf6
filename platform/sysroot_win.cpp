/*
 * Returns paths as given, since Windows needs no substitute root.
 */
#include "platform/sysroot.h"

namespace platform {

std::string SysRoot() { return {}; }

std::string MapWindowsPath(std::string_view windows_path) { return std::string(windows_path); }

}  // namespace platform
