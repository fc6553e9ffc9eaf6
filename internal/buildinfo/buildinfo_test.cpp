#include "internal/buildinfo/buildinfo.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace buildinfo {
namespace {

TEST(BuildInfo, HasTheFormsThatArePrinted) {
  EXPECT_EQ(std::string(Version()), "v0.313.0");
  EXPECT_TRUE(std::regex_match(Revision(), std::regex("[0-9a-f]{40}"))) << Revision();
  EXPECT_TRUE(std::regex_match(
      Date(), std::regex(R"('(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d UTC \d{4}')")))
      << Date();
}

}  // namespace
}  // namespace buildinfo
