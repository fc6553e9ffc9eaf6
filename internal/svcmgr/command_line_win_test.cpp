#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/win/wide.h"
#include "internal/svcmgr/command_line.h"

namespace svcmgr {
namespace {

// Windows' own splitting gives every escaped argument back unchanged.
TEST(CommandLine, WindowsSplitsItBackIntoTheArguments) {
  std::vector<std::string> args = {
      "C:\\Program Files\\Corvane\\service.exe", "is", "", "a\tb", "C:\\dir with blank\\",
      "say \"hi\"", "a\\\"b", "a\\\\b", "trailing\\\\", "\\\"",
  };
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::wstring line = platform::Utf8ToWide(CommandLine(args[0], rest));

  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < count; ++i) got.push_back(platform::WideToUtf8(split[i]));
  ::LocalFree(split);
  EXPECT_EQ(got, args);
}

}  // namespace
}  // namespace svcmgr
