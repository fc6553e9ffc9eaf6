#include "common/log/timestamp.h"

#include <gtest/gtest.h>

namespace common::logging {
namespace {

using namespace std::chrono;

system_clock::time_point At(sys_days day, hours h, minutes m, seconds s,
                            nanoseconds ns = nanoseconds(0)) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(day.time_since_epoch() + h + m + s + ns));
}

TEST(FormatTimestamp, FractionZoneAndCalendar) {
  const sys_days day = 2025y / June / 16;
  struct Case {
    system_clock::time_point t;
    seconds offset;
    const char* want;
  } cases[] = {
      {At(day, 1h, 36min, 3s), 0s, "2025-06-16T01:36:03Z"},
      {At(day, 1h, 36min, 3s, 120ms), 2h, "2025-06-16T03:36:03.12+02:00"},
      {At(day, 1h, 36min, 3s, 123456789ns), 0s, "2025-06-16T01:36:03.123456789Z"},
      {At(day, 1h, 36min, 3s, 1ns), 0s, "2025-06-16T01:36:03.000000001Z"},
      {At(day, 1h, 36min, 3s, 500us), -(5h + 30min), "2025-06-15T20:06:03.0005-05:30"},
      {At(2024y / December / 31, 23h, 30min, 0s), 1h, "2025-01-01T00:30:00+01:00"},
      {At(2024y / February / 29, 12h, 0min, 0s), 0s, "2024-02-29T12:00:00Z"},
      {At(1970y / January / 1, 0h, 0min, 0s) - 500ms, 0s, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.t, c.offset), c.want);
}

}  // namespace
}  // namespace common::logging
