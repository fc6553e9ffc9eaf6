#include "internal/service/config/install_path.h"

#include <filesystem>
#include <system_error>

#include "internal/platform/sysroot.h"

namespace config {
namespace {

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string GetWinRURInstallationPath() { return RURInstallationPathFor(ProgramArg0()); }

std::string RURInstallationPathFor(const std::string& arg0) {
  std::filesystem::path dir = PathFromUtf8(arg0).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  if (ec) {
    return platform::MapWindowsPath(
        R"(C:\Program Files\Corvane Darera Vidodu\Corvane Darera Vidodu.exe)");
  }
  return Utf8FromPath((absolute.lexically_normal() / kRURExecutableName).lexically_normal());
}

}  // namespace config
