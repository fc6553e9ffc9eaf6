#include "common/base/format.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Sprintf, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s=%d", "a", 5), "a=5"},
      {Sprintf("%v %v", true, -3), "true -3"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%s and %s", "one"), "one and %!s(MISSING)"},
      {Sprintf("unexpected control request #%d", 7u), "unexpected control request #7"},
      {Sprintf("%v", 0.5), "0.5"},
      {Sprintf("trailing %"), "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, FloatsUseShortestRoundTripForm) {
  struct Case {
    double v;
    const char* percent_v;
    const char* json;
  } cases[] = {
      {0.000123, "0.000123", "0.000123"},
      {0.0001, "0.0001", "0.0001"},
      {1e-05, "1e-05", "0.00001"},
      {1.5e-05, "1.5e-05", "0.000015"},
      {1e-07, "1e-07", "1e-7"},
      {1.5, "1.5", "1.5"},
      {100, "100", "100"},
      {123456.5, "123456.5", "123456.5"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {-2.25, "-2.25", "-2.25"},
      {-1e-07, "-1e-07", "-1e-7"},
      {0, "0", "0"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatArg::FloatText(c.v), c.percent_v) << c.v;
    EXPECT_EQ(JSONNumberText(c.v), c.json) << c.v;
  }
}

TEST(Sprint, BlankOnlyBetweenNonStrings) {
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  EXPECT_EQ(Sprint("a", 1, 2, "b"), "a1 2b");
  EXPECT_EQ(Sprintln("a", "b", 3), "a b 3");
}

}  // namespace
}  // namespace base
