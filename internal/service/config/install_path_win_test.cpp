#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/service/config/install_path.h"

namespace config {
namespace {

TEST(RURInstallationPath, IsBesideTheProgram) {
  EXPECT_EQ(RURInstallationPathFor(R"(C:\Program Files\Corvane Darera Vidodu\service.exe)"),
            R"(C:\Program Files\Corvane Darera Vidodu\Corvane Darera Vidodu.exe)");
  EXPECT_EQ(RURInstallationPathFor(R"(C:\Program Files\Corvane\..\Corvane Darera Vidodu\service.exe)"),
            R"(C:\Program Files\Corvane Darera Vidodu\Corvane Darera Vidodu.exe)");
}

TEST(RURInstallationPath, OfThisProcessIsBesideItsExecutable) {
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(len, 0u);
  std::filesystem::path want = std::filesystem::path(std::wstring(self, len)).parent_path() /
                               L"Corvane Darera Vidodu.exe";
  std::string got = GetWinRURInstallationPath();
  EXPECT_EQ(std::filesystem::path(std::u8string(got.begin(), got.end())), want.lexically_normal());
}

}  // namespace
}  // namespace config
