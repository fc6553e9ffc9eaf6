#include <windows.h>

#include <optional>

#include "platform/win/wide.h"
#include "platform/windows_folders.h"

namespace platform {
namespace {

// The folder that `get` writes, or nullopt when it fails or the folder is longer than MAX_PATH.
template <typename Get>
std::optional<std::string> Folder(Get get) {
  wchar_t folder[MAX_PATH];
  UINT length = get(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return WideToUtf8(std::wstring_view(folder, length));
}

}  // namespace

std::string SystemFolderPath(std::string_view path) {
  // GetSystemWindowsDirectoryW: the shared Windows folder, even where GetWindowsDirectoryW would
  // give a process of a Terminal Services session a private one.
  std::optional<std::string> windows_dir = Folder(::GetSystemWindowsDirectoryW);
  std::optional<std::string> system_dir = Folder(::GetSystemDirectoryW);
  if (!windows_dir || !system_dir) return std::string(path);
  return RebaseWindowsPath(path, *windows_dir, *system_dir);
}

}  // namespace platform
