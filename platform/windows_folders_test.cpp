#include "platform/windows_folders.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RebaseWindowsPath, PutsTheInstallationsFoldersInPlaceOfTheDefaultOnes) {
  struct Case {
    std::string path, want;
  };
  for (const Case& c : std::vector<Case>{
           {R"(C:\Windows\System32\tasklist.exe)", R"(D:\WINNT\sys64\tasklist.exe)"},
           {R"(C:\Windows\system32\config\systemprofile\AppData)", R"(D:\WINNT\sys64\config\systemprofile\AppData)"},
           {R"(c:\WINDOWS\SYSTEM32)", R"(D:\WINNT\sys64)"},
           {R"(C:\Windows\Temp\cv_dedaru.log)", R"(D:\WINNT\Temp\cv_dedaru.log)"},
           {R"(C:\Windows)", R"(D:\WINNT)"},
           // Only whole folder names match.
           {R"(C:\Windows\System32x\a)", R"(D:\WINNT\System32x\a)"},
           {R"(C:\WindowsApps\a)", R"(C:\WindowsApps\a)"},
           {R"(C:\Program Files\Corvane\a.exe)", R"(C:\Program Files\Corvane\a.exe)"},
           {"find", "find"},
           {"", ""},
       }) {
    EXPECT_EQ(RebaseWindowsPath(c.path, R"(D:\WINNT)", R"(D:\WINNT\sys64)"), c.want) << c.path;
  }
}

}  // namespace
}  // namespace platform
