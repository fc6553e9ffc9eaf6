/*
 * Holds the quoting and the parser to the system's own CommandLineToArgvW, with the same case
 * tables as the portable tests. SystemSplit converts a UTF-8 line to UTF-16 and back, so the
 * results compare directly.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/win/wide.h"
#include "internal/service/system/command/command_line.h"
#include "internal/service/system/command/command_line_cases.h"

namespace winsystem {
namespace {

// The system's own split of `line`.
std::vector<std::string> SystemSplit(const std::string& line) {
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(platform::Utf8ToWide(line).c_str(), &count);
  std::vector<std::string> out;
  // A failed split gives null and so an empty result. The strings share one block with the array,
  // which a single LocalFree releases.
  for (int i = 0; args != nullptr && i < count; ++i) out.push_back(platform::WideToUtf8(args[i]));
  ::LocalFree(args);
  return out;
}

TEST(WindowsCommandLine, EveryQuotedValueComesBackWholeFromCommandLineToArgvW) {
  for (const auto& c : kQuotingCases) {
    std::string line = "--args --opt=" + QuoteWindowsValue(c.value) + " --next=x";
    EXPECT_EQ(SystemSplit(line), (std::vector<std::string>{"--args", "--opt=" + c.value, "--next=x"})) << line;
  }
  // The backslash that ends the name must be doubled before the closing quote, or it would escape
  // that quote and draw the next option into the name.
  RURArguments a{"s 1", "SESSION_MODE_PROMPTED", 7, R"(A "B" C\)", "a@b", R"(C:\x\ y)"};
  EXPECT_EQ(SystemSplit(RURCommandLine(a)),
            (std::vector<std::string>{"--args", "--id=s 1", "--mode=SESSION_MODE_PROMPTED", "--validuntil=7",
                                      R"(--sessioninitiatorname=A "B" C\)", "--sessioninitiatoremail=a@b",
                                      R"(--organizationid=C:\x\ y)"}));
}

TEST(WindowsCommandLine, ParserAgreesWithCommandLineToArgvW) {
  for (const auto& c : kParsingCases) {
    EXPECT_EQ(SystemSplit(c.line), c.args) << c.line;
    EXPECT_EQ(ParseWindowsCommandLine(c.line), SystemSplit(c.line)) << c.line;
  }
}

}  // namespace
}  // namespace winsystem
