#include "common/tokens/jwt/signing_method.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tokens/jwt/base64url.h"
#include "common/tokens/jwt/test_keys.h"

namespace common::jwt {
namespace {

std::vector<unsigned char> KeyBytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(SigningMethodTable, HoldsHS256AndRS256Only) {
  ASSERT_NE(GetSigningMethod("HS256"), nullptr);
  ASSERT_NE(GetSigningMethod("RS256"), nullptr);
  EXPECT_EQ(GetSigningMethod("HS256")->Alg(), "HS256");
  EXPECT_EQ(GetSigningMethod("RS256")->Alg(), "RS256");
  for (const char* other : {"none", "None", "hs256", "HS384", "HS512", "ES256", "PS256", ""}) {
    EXPECT_EQ(GetSigningMethod(other), nullptr) << other;
  }
}

// The HMAC example of the JWS standard (RFC 7515, appendix A.1).
TEST(HS256, MatchesThePublishedExample) {
  const std::string input =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
  const config::JWTKeyValue key =
      KeyBytes(*DecodeSegment("AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow"));
  const auto* hs256 = GetSigningMethod("HS256");
  auto signature = hs256->Sign(input, key);
  ASSERT_TRUE(signature.ok()) << signature.error().message();
  EXPECT_EQ(EncodeSegment(*signature), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_FALSE(hs256->Verify(input, *signature, key).has_value());

  std::string flipped = *signature;
  flipped[31] ^= 1;
  for (const std::string& bad : {flipped, signature->substr(0, 31), *signature + "x", std::string()}) {
    auto err = hs256->Verify(input, bad, key);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "signature is invalid");
  }
  EXPECT_TRUE(hs256->Verify(input + "x", *signature, key).has_value());
}

TEST(RS256, SignsAndVerifiesWithThePublicHalf) {
  auto priv = testing::NewRSAKey();
  const config::JWTKeyValue sign_key = priv;
  const config::JWTKeyValue verify_key = testing::PublicHalf(priv.get());
  const auto* rs256 = GetSigningMethod("RS256");
  auto signature = rs256->Sign("header.claims", sign_key);
  ASSERT_TRUE(signature.ok()) << signature.error().message();
  EXPECT_EQ(signature->size(), 256u);
  EXPECT_FALSE(rs256->Verify("header.claims", *signature, verify_key).has_value());
  EXPECT_TRUE(rs256->Verify("header.claimz", *signature, verify_key).has_value());
  std::string flipped = *signature;
  flipped[100] ^= 0x40;
  EXPECT_TRUE(rs256->Verify("header.claims", flipped, verify_key).has_value());
  EXPECT_FALSE(rs256->Sign("x", verify_key).ok());  // a public key cannot sign
}

// Each method accepts only its own kind of key, so one kind is never used as the other.
TEST(SigningMethods, RefuseTheOtherKindOfKey) {
  auto priv = testing::NewRSAKey();
  const config::JWTKeyValue rsa = priv;
  const config::JWTKeyValue hmac = KeyBytes("0123456789abcdef");
  const config::JWTKeyValue none;
  const auto* hs256 = GetSigningMethod("HS256");
  const auto* rs256 = GetSigningMethod("RS256");
  struct Case {
    const SigningMethod* method;
    const config::JWTKeyValue* key;
  } cases[] = {{hs256, &rsa}, {hs256, &none}, {rs256, &hmac}, {rs256, &none}};
  for (const auto& c : cases) {
    auto sig = c.method->Sign("input", *c.key);
    ASSERT_FALSE(sig.ok());
    EXPECT_EQ(sig.error().message(), "key is of invalid type");
    auto err = c.method->Verify("input", std::string(32, 'x'), *c.key);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "key is of invalid type");
  }
  auto empty = hs256->Sign("input", config::JWTKeyValue(std::vector<unsigned char>{}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "key is invalid");
}

}  // namespace
}  // namespace common::jwt
