#include "common/config/convert.h"

#include <gtest/gtest.h>

namespace common::config {
namespace {

using namespace std::chrono_literals;

TEST(Convert, TextToNumbersAndFlags) {
  struct Case {
    Value v;
    int64_t want_int;
    uint64_t want_uint;
    double want_float;
    bool want_bool;
  } cases[] = {
      {"12", 12, 12, 12, false},
      {"+7", 7, 7, 7, false},
      {"-3", -3, 0, -3, false},
      {"1", 1, 1, 1, true},
      {"0", 0, 0, 0, false},
      {"12x", 0, 0, 0, false},
      {"", 0, 0, 0, false},
      {" 5", 0, 0, 0, false},
      {"+-5", 0, 0, 0, false},
      {"2.5", 0, 0, 2.5, false},
      {"true", 0, 0, 0, true},
      {"T", 0, 0, 0, true},
      {"yes", 0, 0, 0, false},
      {"99999999999999999999", 0, 0, 1e20, false},
      {"9223372036854775807", INT64_MAX, 9223372036854775807ull, 9223372036854775807.0, false},
      {"18446744073709551615", 0, UINT64_MAX, 18446744073709551615.0, false},
      {Value(42), 42, 42, 42, true},
      {Value(-1), -1, 0, -1, true},
      {Value(2.9), 2, 2, 2.9, true},
      {Value(true), 1, 1, 1, true},
      {Value(false), 0, 0, 0, false},
      {Value(nullptr), 0, 0, 0, false},
      {Value::array({1}), 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(ToInt64(c.v), c.want_int);
    EXPECT_EQ(ToUint64(c.v), c.want_uint);
    EXPECT_DOUBLE_EQ(ToFloat64(c.v), c.want_float);
    EXPECT_EQ(ToBool(c.v), c.want_bool);
  }
}

TEST(Convert, ValuesToText) {
  EXPECT_EQ(ToString("abc"), "abc");
  EXPECT_EQ(ToString(Value(9)), "9");
  EXPECT_EQ(ToString(Value(0.5)), "0.5");
  EXPECT_EQ(ToString(Value(false)), "false");
  EXPECT_EQ(ToString(Value(nullptr)), "");
  EXPECT_EQ(ToString(Value::object({{"a", "b"}})), "");
}

TEST(Convert, Durations) {
  struct Case {
    Value v;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"5s", 5s},          {"300ms", 300ms}, {"1h2m", 1h + 2min},
      {"1.5s", 1500ms},    {"-1s", -1s},     {"0s", 0s},
      {"250", 250ns},  // a bare number counts nanoseconds
      {Value(250), 250ns}, {"abc", 0s},      {"", 0s},
      {Value(true), 0s},
  };
  for (const auto& c : cases) EXPECT_EQ(ToDuration(c.v), c.want) << c.v.dump();
}

TEST(Convert, Times) {
  using std::chrono::system_clock;
  auto at = [](int64_t unix_seconds) {
    return system_clock::time_point(std::chrono::seconds(unix_seconds));
  };
  EXPECT_EQ(ToTime(Value(86400)), at(86400));
  EXPECT_EQ(ToTime("2021-03-04T05:06:07Z"), at(1614834367));
  EXPECT_EQ(ToTime("2021-03-04T07:06:07+02:00"), at(1614834367));
  EXPECT_EQ(ToTime("2021-03-04T05:06:07.25Z"), at(1614834367) + std::chrono::milliseconds(250));
  EXPECT_EQ(ToTime("2021-03-04"), at(1614816000));
  EXPECT_EQ(ToTime("2021-02-30"), system_clock::time_point());
  EXPECT_EQ(ToTime("2021-03-04T05:06:07"), system_clock::time_point());
  EXPECT_EQ(ToTime("soon"), system_clock::time_point());
}

TEST(Convert, ListsAndMaps) {
  using Strings = std::vector<std::string>;
  EXPECT_EQ(ToStringSlice(" a  b\tc "), (Strings{"a", "b", "c"}));
  EXPECT_EQ(ToStringSlice(Value::array({"x", 1, true})), (Strings{"x", "1", "true"}));
  EXPECT_TRUE(ToStringSlice(Value(3)).empty());

  Value section = {{"a", "1"}, {"b", 2}};
  EXPECT_EQ(ToStringMap(section).size(), 2u);
  EXPECT_EQ(ToStringMapString(section),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(ToStringMapString(R"({"k":"v"})"), (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_TRUE(ToStringMap("not json").empty());
  EXPECT_TRUE(ToStringMap("[1]").empty());

  Value lists = {{"one", "a b"}, {"many", Value::array({"x", "y"})}};
  EXPECT_EQ(ToStringMapStringSlice(lists),
            (std::map<std::string, Strings>{{"one", {"a b"}}, {"many", {"x", "y"}}}));
}

}  // namespace
}  // namespace common::config
