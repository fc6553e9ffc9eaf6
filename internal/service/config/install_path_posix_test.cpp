#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/service/config/install_path.h"
#include "platform/sysroot.h"
#include "internal/service/config/test_dir.h"

namespace config {
namespace {

TEST(RURInstallationPath, IsBesideTheProgram) {
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string arg0, want;
  };
  for (const auto& c : std::vector<Case>{
           {"/opt/dedaru/bin/service", "/opt/dedaru/bin/Corvane Darera Vidodu.exe"},
           {"/opt/dedaru/bin/../bin/service", "/opt/dedaru/bin/Corvane Darera Vidodu.exe"},
           {"service", cwd + "/Corvane Darera Vidodu.exe"},
           {"build/bin/service", cwd + "/build/bin/Corvane Darera Vidodu.exe"},
           {"", cwd + "/Corvane Darera Vidodu.exe"},
       }) {
    EXPECT_EQ(RURInstallationPathFor(c.arg0), c.want) << c.arg0;
  }
}

TEST(RURInstallationPath, OfThisProcessIsBesideItsExecutable) {
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  std::filesystem::path got = GetWinRURInstallationPath();
  EXPECT_EQ(got.filename(), "Corvane Darera Vidodu.exe");
  EXPECT_EQ(std::filesystem::canonical(got.parent_path()), self.parent_path());
}

TEST(RURInstallationPath, FallsBackWhenTheWorkingFolderIsGone) {
  std::filesystem::path before = std::filesystem::current_path();
  std::string got;
  {
    TestDir dir;
    std::filesystem::current_path(dir.path());
    std::filesystem::remove(dir.path());
    got = RURInstallationPathFor("service");
    std::filesystem::current_path(before);
  }
  EXPECT_EQ(got, platform::MapWindowsPath(
                     R"(C:\Program Files\Corvane Darera Vidodu\Corvane Darera Vidodu.exe)"));
}

}  // namespace
}  // namespace config
