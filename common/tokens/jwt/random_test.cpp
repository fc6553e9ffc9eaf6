#include "common/tokens/jwt/random.h"

#include <algorithm>
#include <array>
#include <regex>

#include <gtest/gtest.h>

namespace common::jwt {
namespace {

RandomSource Fill(unsigned char byte) {
  return [byte](std::span<unsigned char> out) -> base::Status {
    std::fill(out.begin(), out.end(), byte);
    return std::nullopt;
  };
}

TEST(NewRandomUUID, SetsVersionAndVariantOverTheRandomBits) {
  EXPECT_EQ(*NewRandomUUID(Fill(0x00)), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(*NewRandomUUID(Fill(0xFF)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(*NewRandomUUID(Fill(0xA5)), "a5a5a5a5-a5a5-45a5-a5a5-a5a5a5a5a5a5");
}

TEST(NewRandomUUID, FromTheSystemSourceEachIdDiffers) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = NewRandomUUID(CryptoRandom);
  auto b = NewRandomUUID(CryptoRandom);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_TRUE(std::regex_match(*b, form)) << *b;
  EXPECT_NE(*a, *b);
}

TEST(NewRandomUUID, PassesTheSourcesErrorOn) {
  auto result = NewRandomUUID([](std::span<unsigned char>) -> base::Status { return base::Error("entropy gone"); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "entropy gone");
}

}  // namespace
}  // namespace common::jwt
