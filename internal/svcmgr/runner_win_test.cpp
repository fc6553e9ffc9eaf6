#include <gtest/gtest.h>

#include "internal/svcmgr/runner.h"

namespace svcmgr {
namespace {

// Service mode itself is seen by the test service program under the service control manager
// (scm_win_test.cpp), which only runs when this question answers true there.
TEST(IsWindowsService, IsFalseForAProgramNotStartedByTheServiceControlManager) {
  base::Result<bool> isService = IsWindowsService();
  ASSERT_TRUE(isService.ok()) << isService.error().message();
  EXPECT_FALSE(*isService);
}

}  // namespace
}  // namespace svcmgr
