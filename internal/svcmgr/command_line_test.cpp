#include "internal/svcmgr/command_line.h"

#include <gtest/gtest.h>

namespace svcmgr {
namespace {

TEST(EscapeArg, FollowsTheWindowsQuotingRules) {
  struct Case {
    std::string arg;
    std::string want;
  } cases[] = {
      {"C:\\Corvane\\service.exe", "C:\\Corvane\\service.exe"},
      {"C:\\Program Files\\Corvane\\service.exe", "\"C:\\Program Files\\Corvane\\service.exe\""},
      {"a\tb", "\"a\tb\""},
      {"", "\"\""},
      {"auto-started", "auto-started"},
      // Backslashes before the closing quote are doubled, other backslashes stay single.
      {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
      {"a\\b", "a\\b"},
      // Quotes are escaped, and so are the backslashes right before them.
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeArg(c.arg), c.want) << c.arg;
}

TEST(CommandLine, JoinsTheEscapedProgramAndArguments) {
  EXPECT_EQ(CommandLine("C:\\Program Files\\Corvane\\service.exe", {"is", "auto-started"}),
            "\"C:\\Program Files\\Corvane\\service.exe\" is auto-started");
  EXPECT_EQ(CommandLine("C:\\service.exe", {}), "C:\\service.exe");
}

}  // namespace
}  // namespace svcmgr
