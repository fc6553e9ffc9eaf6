#include "common/tokens/jwt/unverified.h"

#include <string>

#include <gtest/gtest.h>

#include "common/tokens/jwt/base64url.h"

namespace common::jwt {
namespace {

std::string Token(const std::string& header, const std::string& claims, const std::string& signature = "c2ln") {
  return EncodeSegment(header) + "." + EncodeSegment(claims) + "." + signature;
}

TEST(DecodeClaimsUnverified, ReturnsTheClaimsWhateverTheSignature) {
  const std::string header = R"({"alg":"RS256","typ":"JWT"})";
  const std::string claims = R"({"tenant":"acme","env":"prd02","n":3})";
  for (const std::string signature : {"c2ln", "", "not base64!"}) {
    auto decoded = DecodeClaimsUnverified(Token(header, claims, signature));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(*decoded, nlohmann::json::parse(claims));
  }
}

TEST(DecodeClaimsUnverified, RejectsMalformedTokens) {
  const std::string object = R"({"a":1})";
  struct Case {
    std::string token, error;
  } cases[] = {
      {"", "token contains an invalid number of segments"},
      {"not-a-jwt", "token contains an invalid number of segments"},
      {EncodeSegment(object) + "." + EncodeSegment(object), "token contains an invalid number of segments"},
      {Token(object, object) + ".x", "token contains an invalid number of segments"},
      {Token("[1]", object), "malformed token header"},
      {"e30=." + EncodeSegment(object) + ".x", "malformed token header"},  // padding
      {Token("{", object), "malformed token header"},
      {Token(object, "\"claims\""), "malformed token claims"},
      {Token(object, "{\"a\":"), "malformed token claims"},
      {Token(object, object).replace(EncodeSegment(object).size() + 1, 1, "*"), "malformed token claims"},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeClaimsUnverified(c.token);
    ASSERT_FALSE(decoded.ok()) << c.token;
    EXPECT_EQ(decoded.error().message(), c.error) << c.token;
  }
}

}  // namespace
}  // namespace common::jwt
