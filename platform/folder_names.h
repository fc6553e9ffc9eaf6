// The parts of MakeProtectedFolders that are the same on every platform.
#pragma once

#include <string>
#include <vector>

#include "common/base/error.h"

namespace platform {

// The folder names of `relative`, split at "\" and "/"; empty names are skipped.
std::vector<std::string> FolderNames(const std::string& relative);

// The error of a folder the service refuses to use:
// "refusing the folder <path>: <reason>; an administrator must remove it".
base::Error RefusedFolder(const std::string& path, const std::string& reason);

}  // namespace platform
