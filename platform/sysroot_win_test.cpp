/*
 * Checks that a drive path comes back unchanged and that the root is empty.
 */
#include <gtest/gtest.h>

#include "platform/sysroot.h"

namespace platform {
namespace {

TEST(MapWindowsPath, IsIdentityOnWindows) {
  EXPECT_EQ(MapWindowsPath("C:\\Windows\\Temp\\cv_dedaru.log"), "C:\\Windows\\Temp\\cv_dedaru.log");
  EXPECT_EQ(SysRoot(), "");
}

}  // namespace
}  // namespace platform
