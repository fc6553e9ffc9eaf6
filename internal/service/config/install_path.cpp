#include "internal/service/config/install_path.h"

#include <filesystem>
#include <system_error>

#include "platform/sysroot.h"
#include "platform/utf8_path.h"

namespace config {

std::string GetWinRURInstallationPath() { return RURInstallationPathFor(ProgramArg0()); }

std::string RURInstallationPathFor(const std::string& arg0) {
  std::filesystem::path dir = platform::PathFromUtf8(arg0).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  if (ec) {
    return platform::MapWindowsPath(
        R"(C:\Program Files\Corvane Darera Vidodu\Corvane Darera Vidodu.exe)");
  }
  return platform::Utf8FromPath((absolute.lexically_normal() / kRURExecutableName).lexically_normal());
}

}  // namespace config
