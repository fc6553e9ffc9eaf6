#include "common/tokens/jwt/base64url.h"

#include <string>

#include <gtest/gtest.h>

namespace common::jwt {
namespace {

TEST(Base64URL, EncodesWithoutPadding) {
  struct Case {
    std::string data, encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeSegment(c.data), c.encoded);
    EXPECT_EQ(DecodeSegment(c.encoded), c.data) << c.encoded;
  }
}

TEST(Base64URL, RoundTripsEveryLength) {
  std::string data;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(DecodeSegment(EncodeSegment(data)), data);
    data += static_cast<char>(i * 37 + 11);
  }
}

TEST(Base64URL, RejectsWhatNoEncodingProduces) {
  for (const char* bad : {"Zg==", "Zm9=", "+/+/", "Zm9v\n", "Zm 9", "Z", "Zm9vY", "Zm9v!", "\x80\x80"}) {
    EXPECT_FALSE(DecodeSegment(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace common::jwt
