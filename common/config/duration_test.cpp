#include "common/config/duration.h"

#include <gtest/gtest.h>

namespace common::config {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, ReadsDurationTexts) {
  struct Case {
    const char* text;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"5s", 5s},
      {"300ms", 300ms},
      {"1h2m", 1h + 2min},
      {"1.5s", 1500ms},
      {"-1s", -1s},
      {"+2m", 2min},
      {"0s", 0s},
      {"0", 0s},
      {"-0", 0s},
      {".5m", 30s},
      {"1.h", 1h},
      {"10us", 10us},
      {"10\xC2\xB5s", 10us},
      {"10\xCE\xBCs", 10us},
      {"7ns", 7ns},
      {"2h45m30.5s", 2h + 45min + 30500ms},
      {"1.0000000001s", 1s},  // digits below a nanosecond are dropped
      {"0.3333333333333333333h", 20min},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9.223372036854775807s", 9s + 223372036ns},
      {"9223372036854775.807us", std::chrono::nanoseconds(INT64_MAX)},
      {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", std::chrono::nanoseconds(INT64_MIN)},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(ParseDuration, RejectsMalformedTextsWithTheirMessages) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"abc", R"(time: invalid duration "abc")"},
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775807ns1ns", R"(time: invalid duration "9223372036854775807ns1ns")"},
      {"9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"a\"b\x01", R"(time: invalid duration "a\"b\x01")"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace common::config
