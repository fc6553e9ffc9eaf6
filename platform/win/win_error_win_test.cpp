#include "platform/win/win_error.h"

#include <gtest/gtest.h>

#include "platform/win/wide.h"

namespace platform {
namespace {

TEST(WinError, CarriesTheSystemTextWithoutItsLineEnd) {
  std::string text = WinErrorText(ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_EQ(WinError(ERROR_SERVICE_DOES_NOT_EXIST).message(), text);
  EXPECT_EQ(WinErrorText(0xDEADBEEFu), "Win32 error 3735928559");
}

TEST(Wide, RoundTripsNonAsciiText) {
  const std::string utf8 = "C:\\Programme\\Dienst \xc3\xa4\xe2\x82\xac.exe";
  std::wstring wide = Utf8ToWide(utf8);
  EXPECT_EQ(wide, L"C:\\Programme\\Dienst \u00e4\u20ac.exe");
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWide(""), L"");
}

}  // namespace
}  // namespace platform
