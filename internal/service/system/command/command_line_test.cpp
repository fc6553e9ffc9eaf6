/*
 * Checks the quoting of values and the splitting of command lines against shared case tables, and
 * then against each other: what the quoting writes, the parser must give back unchanged. The
 * option line built from RURArguments is compared both as literal text and after parsing, so a
 * mistake common to quoting and parsing would still show in the text.
 */
#include "internal/service/system/command/command_line.h"

#include <gtest/gtest.h>

#include "internal/service/system/command/command_line_cases.h"

namespace winsystem {
namespace {

TEST(QuoteWindowsValue, QuotesOnlyWhatNeedsIt) {
  for (const auto& c : kQuotingCases) EXPECT_EQ(QuoteWindowsValue(c.value), c.quoted) << c.value;
  // A lone empty argument needs its quotes, or it would vanish from the line.
  EXPECT_EQ(QuoteWindowsArg(""), "\"\"");
  EXPECT_EQ(QuoteWindowsArg("a b"), "\"a b\"");
}

TEST(QuoteWindowsValue, EveryValueComesBackAsOneArgument) {
  for (const auto& c : kQuotingCases) {
    // The neighbours reveal a value that leaks: an open quote would swallow --next=x, and an
    // unprotected blank would add an argument.
    std::string line = "--args --opt=" + QuoteWindowsValue(c.value) + " --next=x";
    EXPECT_EQ(ParseWindowsCommandLine(line), (std::vector<std::string>{"--args", "--opt=" + c.value, "--next=x"}))
        << line;
  }
}

TEST(RURCommandLine, HasTheSixOptionsInOrder) {
  // The number is 2^64 - 1, so a signed or narrower conversion would change its text.
  RURArguments a{"sess-1", "SESSION_MODE_SILENT", 18446744073709551615ull, "Ada \"The\" Admin",
                 "ada@example.com", ""};
  std::string line = RURCommandLine(a);
  EXPECT_EQ(line,
            "--args --id=sess-1 --mode=SESSION_MODE_SILENT --validuntil=18446744073709551615 "
            "--sessioninitiatorname=\"Ada \\\"The\\\" Admin\" --sessioninitiatoremail=ada@example.com "
            "--organizationid=");
  EXPECT_EQ(ParseWindowsCommandLine(line),
            (std::vector<std::string>{"--args", "--id=sess-1", "--mode=SESSION_MODE_SILENT",
                                      "--validuntil=18446744073709551615", "--sessioninitiatorname=Ada \"The\" Admin",
                                      "--sessioninitiatoremail=ada@example.com", "--organizationid="}));
}

TEST(ParseWindowsCommandLine, FollowsTheWindowsRules) {
  for (const auto& c : kParsingCases) EXPECT_EQ(ParseWindowsCommandLine(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace winsystem
