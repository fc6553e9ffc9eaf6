/*
 * Sets the root variable to known values and checks the mapped paths; each test unsets it at the
 * end, because the environment is shared by the whole process.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/sysroot.h"

namespace platform {
namespace {

TEST(MapWindowsPath, MapsDrivePathsBelowTheRoot) {
  ::setenv("DEDARU_SYSROOT", "/tmp/root/", 1);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\Windows\\Temp\\cv_dedaru.log", "/tmp/root/C/Windows/Temp/cv_dedaru.log"},
      {"D:/data/x.json", "/tmp/root/D/data/x.json"},
      {"C:\\", "/tmp/root/C/"},
      {"relative\\path", "relative\\path"},
      {"/already/posix", "/already/posix"},
      {"C:relative", "C:relative"},
  };
  // The root ends in a slash, yet "C:\" must give "/tmp/root/C/" with no double slash;
  // "C:relative" has no separator after the colon and stays as it is.
  for (const auto& c : cases) EXPECT_EQ(MapWindowsPath(c.in), c.want) << c.in;
  ::unsetenv("DEDARU_SYSROOT");
}

TEST(MapWindowsPath, DefaultRootWhenUnsetOrEmpty) {
  ::unsetenv("DEDARU_SYSROOT");
  EXPECT_EQ(MapWindowsPath("C:\\Windows\\Temp\\a.log"), "/var/lib/dedaru/sysroot/C/Windows/Temp/a.log");
  ::setenv("DEDARU_SYSROOT", "", 1);
  EXPECT_EQ(SysRoot(), "/var/lib/dedaru/sysroot");
  ::unsetenv("DEDARU_SYSROOT");
}

}  // namespace
}  // namespace platform
