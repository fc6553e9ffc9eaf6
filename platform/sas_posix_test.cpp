/*
 * Sends two sequences into a temporary root and checks the log they leave.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/config/testenv.h"
#include "platform/sas.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

TEST(SimulatedSAS, AppendsOneLinePerSequence) {
  config::TestDir root;
  common::config::ScopedEnv sysroot("DEDARU_SYSROOT", root.path().string());
  EXPECT_FALSE(SendSAS(false).has_value());
  EXPECT_FALSE(SendSAS(true).has_value());
  std::ifstream in(root.Path("sas.log"));
  std::string first, second, rest;
  std::getline(in, first);
  std::getline(in, second);
  // A third read must fail: two calls give exactly two lines, and the second did not overwrite the
  // first.
  EXPECT_FALSE(std::getline(in, rest));
  // The full match pins the stamp's format but not the time, which varies between runs.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ SendSAS AsUser=FALSE)"))) << first;
  EXPECT_TRUE(second.ends_with(" SendSAS AsUser=TRUE")) << second;
}

}  // namespace
}  // namespace platform
