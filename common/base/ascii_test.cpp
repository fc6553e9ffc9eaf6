#include "common/base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AsciiCase, MapsOnlyTheAsciiLetters) {
  struct Case {
    std::string_view text, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Debug", "debug", "DEBUG"},
      {"HTTPS_proxy-1@[`{", "https_proxy-1@[`{", "HTTPS_PROXY-1@[`{"},
      // Bytes above 0x7f (here UTF-8 "É" and "é", and a lone 0xff) are not letters to these maps.
      {"\xc3\x89t\xc3\xa9\xff", "\xc3\x89t\xc3\xa9\xff", "\xc3\x89T\xc3\xa9\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;
    EXPECT_EQ(AsciiUpper(c.text), c.upper) << c.text;
  }
}

}  // namespace
}  // namespace base
