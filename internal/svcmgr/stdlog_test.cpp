#include "internal/svcmgr/stdlog.h"

#include <ctime>
#include <regex>

#include <gtest/gtest.h>

namespace svcmgr {
namespace {

TEST(StdLogLine, PutsTheLocalDateAndTimeInFront) {
  auto t = std::chrono::system_clock::from_time_t(1750037763);  // 2025-06-16 01:36:03 UTC
  std::string line = StdLogLine(t, "failed to stop DEDAru: boom");
  ASSERT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to stop DEDAru: boom\n)")))
      << line;

  // The same fields as the C library's local time.
  std::time_t secs = 1750037763;
  std::tm local = *std::localtime(&secs);
  char want[32];
  std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S ", &local);
  EXPECT_EQ(line.substr(0, 20), want);
}

TEST(StdLogLine, AddsNoSecondLineEnd) {
  std::string line = StdLogLine(std::chrono::system_clock::now(), "done\n");
  EXPECT_EQ(line.substr(20), "done\n");
}

}  // namespace
}  // namespace svcmgr
