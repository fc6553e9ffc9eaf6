#include <windows.h>
#include <shellapi.h>

#include <string>

#include "internal/service/config/install_path.h"

namespace config {

std::string ProgramArg0() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return {};
  std::string arg0;
  if (count > 0) {
    int size = WideCharToMultiByte(CP_UTF8, 0, args[0], -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      arg0.resize(static_cast<size_t>(size - 1));
      WideCharToMultiByte(CP_UTF8, 0, args[0], -1, arg0.data(), size, nullptr, nullptr);
    }
  }
  LocalFree(args);
  return arg0;
}

}  // namespace config
