#include "internal/svcmgr/status_reporter.h"

#include <vector>

#include <gtest/gtest.h>

namespace svcmgr {
namespace {

TEST(StatusReporter, ReportsEveryStatusInOrderAndKeepsTheLast) {
  std::vector<uint32_t> reported;
  StatusReporter reporter([&](const ServiceStatus& s) { reported.push_back(s.state); });
  EXPECT_EQ(reporter.Current().state, kStopped);

  for (uint32_t state : {kStartPending, kRunning, kStopPending, kStopped, kRunning}) {
    reporter.changes().Send(ServiceStatus{.state = state});
  }
  reporter.Finish();
  EXPECT_EQ(reported, (std::vector<uint32_t>{kStartPending, kRunning, kStopPending, kStopped, kRunning}));
  EXPECT_EQ(reporter.Current().state, kRunning);
}

}  // namespace
}  // namespace svcmgr
