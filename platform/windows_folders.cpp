#include "platform/windows_folders.h"

#include <optional>

#include "common/base/ascii.h"

namespace platform {
namespace {

// The rest of `path` after the folder `folder` when `path` is that folder or lies below it.
std::optional<std::string_view> Below(std::string_view path, std::string_view folder) {
  if (path.size() < folder.size() || base::AsciiLower(path.substr(0, folder.size())) != base::AsciiLower(folder)) {
    return std::nullopt;
  }
  std::string_view rest = path.substr(folder.size());
  if (!rest.empty() && rest.front() != '\\') return std::nullopt;
  return rest;
}

}  // namespace

std::string RebaseWindowsPath(std::string_view path, std::string_view windows_dir, std::string_view system_dir) {
  if (auto rest = Below(path, R"(C:\Windows\System32)")) return std::string(system_dir).append(*rest);
  if (auto rest = Below(path, R"(C:\Windows)")) return std::string(windows_dir).append(*rest);
  return std::string(path);
}

}  // namespace platform
