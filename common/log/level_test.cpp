#include "common/log/level.h"

#include <gtest/gtest.h>

namespace common::logging {
namespace {

TEST(Level, NamesAndUnknown) {
  const char* names[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(String(static_cast<Level>(i)), names[i]);
  EXPECT_EQ(String(static_cast<Level>(7)), "unknown");
  EXPECT_EQ(String(static_cast<Level>(0xFFFFFFFFu)), "unknown");
}

TEST(ParseLevel, AcceptsNamesInAnyCase) {
  struct Case {
    const char* text;
    Level want;
  } cases[] = {
      {"panic", Level::kPanic},  {"FATAL", Level::kFatal},  {"Error", Level::kError},
      {"warn", Level::kWarning}, {"Warn", Level::kWarning}, {"WARNING", Level::kWarning},
      {"info", Level::kInfo},    {"dEbUg", Level::kDebug},  {"trace", Level::kTrace},
  };
  for (const auto& c : cases) {
    base::Result<Level> got = ParseLevel(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseLevel, RejectsOtherTextQuotingIt) {
  for (const char* text : {"", "xyz", "information", " info", "unknown"}) {
    base::Result<Level> got = ParseLevel(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(), std::string("not a valid logrus Level: \"") + text + "\"");
  }
}

}  // namespace
}  // namespace common::logging
