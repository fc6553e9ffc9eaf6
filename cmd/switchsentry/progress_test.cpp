#include "cmd/switchsentry/progress.h"

#include <gtest/gtest.h>

namespace switchsentry {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ProgressLine, StandardLoggerForm) {
  struct Case {
    std::tm at;
    const char* text;
    const char* want;
  } cases[] = {
      {At(2024, 3, 7, 5, 4, 9), "procSetWinEventHook S", "2024/03/07 05:04:09 procSetWinEventHook S\n"},
      {At(1999, 12, 31, 23, 59, 59), "procSetWinEventHook E", "1999/12/31 23:59:59 procSetWinEventHook E\n"},
      {At(2030, 1, 1, 0, 0, 0), "", "2030/01/01 00:00:00 \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLine(c.at, c.text), c.want);
}

}  // namespace
}  // namespace switchsentry
