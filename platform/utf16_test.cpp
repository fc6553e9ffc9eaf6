/*
 * Checks characters of each UTF-8 length in both directions, and malformed input in each
 * direction.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Utf16, RoundTripsEveryPlaneAndKeepsNul) {
  // The explicit length 3 keeps the NUL, at which a plain literal would end.
  const std::string utf8 = std::string("a\0b", 3) + "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80";
  std::u16string utf16 = Utf16FromUtf8(utf8);
  EXPECT_EQ(utf16, (std::u16string{u'a', u'\0', u'b', 0x00E4, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf8FromUtf16(utf16), utf8);
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string want;
  } cases[] = {
      {"\xff", u"\uFFFD"},
      {"a\xc3", u"a\uFFFD"},                     // sequence cut short
      {"\xc0\xaf", u"\uFFFD\uFFFD"},             // overlong form
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
  };
  // Each bad byte counts by itself, so the three bytes of an encoded surrogate give three
  // replacements.
  for (const auto& c : cases) EXPECT_EQ(Utf16FromUtf8(c.utf8), c.want) << c.utf8;
  EXPECT_EQ(Utf8FromUtf16(std::u16string{0xD800, u'x'}), "\xef\xbf\xbdx");
}

}  // namespace
}  // namespace platform
