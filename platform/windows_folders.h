// The Windows installation's own folders in place of the fixed paths of a default installation:
// Windows need not be installed in C:\Windows.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `path` with its leading "C:\Windows\System32" replaced by `system_dir` or, failing that, its
// leading "C:\Windows" by `windows_dir` (the prefix matched regardless of letter case, and only
// as whole folder names); any other path unchanged.
std::string RebaseWindowsPath(std::string_view path, std::string_view windows_dir, std::string_view system_dir);

// `path`, a fixed path of a default installation, on this machine: on Windows RebaseWindowsPath
// with the folders that GetSystemWindowsDirectoryW and GetSystemDirectoryW report (unchanged when
// they cannot be read); on the simulated host unchanged (MapWindowsPath maps it below the root).
std::string SystemFolderPath(std::string_view path);

}  // namespace platform
