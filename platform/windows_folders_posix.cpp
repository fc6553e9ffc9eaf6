#include "platform/windows_folders.h"

namespace platform {

std::string SystemFolderPath(std::string_view path) { return std::string(path); }

}  // namespace platform
