#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win/wide.h"
#include "platform/windows_folders.h"

namespace platform {
namespace {

// Wine's folders are "C:\windows" and "C:\windows\system32": other letters than the default
// installation's, so the fixed text would not do.
TEST(SystemFolderPath, TakesTheFoldersTheSystemReports) {
  wchar_t system_dir[MAX_PATH], windows_dir[MAX_PATH];
  UINT system_length = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  UINT windows_length = ::GetWindowsDirectoryW(windows_dir, MAX_PATH);
  ASSERT_GT(system_length, 0u);
  ASSERT_GT(windows_length, 0u);
  std::string system = WideToUtf8(std::wstring_view(system_dir, system_length));
  std::string windows = WideToUtf8(std::wstring_view(windows_dir, windows_length));

  EXPECT_EQ(SystemFolderPath(R"(C:\Windows\System32\find.exe)"), system + R"(\find.exe)");
  EXPECT_EQ(SystemFolderPath(R"(C:\Windows\Temp\x.log)"), windows + R"(\Temp\x.log)");
  EXPECT_EQ(SystemFolderPath(R"(C:\ProgramData\Corvane)"), R"(C:\ProgramData\Corvane)");
}

}  // namespace
}  // namespace platform
