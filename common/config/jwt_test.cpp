#include "common/config/jwt.h"

#include <string>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "common/tokens/jwt/signing_method.h"
#include "common/tokens/jwt/token_build_parser.h"

namespace common::config {
namespace {

using Bytes = std::vector<unsigned char>;

Value HMACConfig() {
  return {{"issuer", "dedaru"},
          {"key_count", 2},
          {"keys",
           {{"1", {{"id", "KEY-1"}, {"alg", "HS256"}, {"hmac_key", "00ff10Ab"}, {"deprecated", true}}},
            {"2", {{"id", "KEY-2"}, {"alg", "HS256"}, {"hmac_key", "616263"}, {"deprecated", false}}},
            {"3", {{"id", "KEY-3"}, {"alg", "nonsense"}}}}}};
}

std::string NewJWTError(const Value& values) {
  auto jwt = NewJWT(*NewMapSource(values));
  return jwt.ok() ? "<ok>" : jwt.error().message();
}

TEST(NewJWT, ReadsNumberedHMACKeysInOrder) {
  auto jwt = NewJWT(*NewMapSource(HMACConfig()));
  ASSERT_TRUE(jwt.ok()) << jwt.error().message();
  EXPECT_EQ((*jwt)->issuer, "dedaru");
  EXPECT_TRUE((*jwt)->unverifiedIssuers.empty());
  ASSERT_EQ((*jwt)->keys.size(), 2u);  // key 3 lies beyond key_count
  const JWTKey& first = *(*jwt)->keys[0];
  EXPECT_EQ(first.id, "KEY-1");
  EXPECT_EQ(first.algorithm, "HS256");
  EXPECT_TRUE(first.deprecated);
  EXPECT_EQ(std::get<Bytes>(first.signKey), (Bytes{0x00, 0xff, 0x10, 0xab}));
  EXPECT_EQ(std::get<Bytes>(first.verifyKey), (Bytes{0x00, 0xff, 0x10, 0xab}));
  const JWTKey& second = *(*jwt)->keys[1];
  EXPECT_EQ(second.id, "KEY-2");
  EXPECT_FALSE(second.deprecated);
  EXPECT_EQ(std::get<Bytes>(second.signKey), (Bytes{'a', 'b', 'c'}));
}

TEST(NewJWT, ReportsTheFirstFault) {
  struct Case {
    const char* path;  // member of key 1 to change ("" for the top level)
    const char* key;
    Value value;  // null removes the member
    std::string error;
  } cases[] = {
      {"", "issuer", nullptr, "issuer required"},
      {"", "issuer", "", "issuer required"},
      {"", "key_count", nullptr, "key configuration error: key_count must be greater than 0"},
      {"", "key_count", 0, "key configuration error: key_count must be greater than 0"},
      {"", "key_count", -2, "key configuration error: key_count must be greater than 0"},
      {"", "key_count", 3, "key configuration error: unsupported algorithm for key 3: nonsense"},
      {"", "keys", nullptr, "key configuration error: id required for key 1"},
      {"1", "id", nullptr, "key configuration error: id required for key 1"},
      {"1", "alg", "", "key configuration error: alg required for key 1"},
      {"1", "alg", "HS25", "key configuration error: invalid algorithm: HS25"},
      {"1", "alg", "ES256", "key configuration error: unsupported algorithm for key 1: ES256"},
      {"1", "alg", "hs256", "key configuration error: unsupported algorithm for key 1: hs256"},
      {"1", "hmac_key", nullptr, "key configuration error: hmac_key required for key 1"},
      {"1", "hmac_key", "abc", "key configuration error: hmac_key invalid for key 1: encoding/hex: odd length hex string"},
      {"1", "hmac_key", "0g", "key configuration error: hmac_key invalid for key 1: encoding/hex: invalid byte: U+0067 'g'"},
      {"1", "alg", "RS256", "key configuration error: private_key required for key 1"},
  };
  for (const auto& c : cases) {
    Value values = HMACConfig();
    Value& target = std::string(c.path).empty() ? values : values["keys"][c.path];
    if (c.value.is_null()) {
      target.erase(c.key);
    } else {
      target[c.key] = c.value;
    }
    EXPECT_EQ(NewJWTError(values), c.error) << c.path << "/" << c.key;
  }
}

TEST(DecodeHex, SpeaksLikeTheHexDecoder) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", ""},
      {"0aFf", ""},
      {"a", "encoding/hex: odd length hex string"},
      {"g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"0a1", "encoding/hex: odd length hex string"},
      {"0a1z", "encoding/hex: invalid byte: U+007A 'z'"},
      {"x0", "encoding/hex: invalid byte: U+0078 'x'"},
      {"0 ", "encoding/hex: invalid byte: U+0020 ' '"},
      {"\x01" "0", "encoding/hex: invalid byte: U+0001"},
      {"0\xe9", "encoding/hex: invalid byte: U+00E9 '\xc3\xa9'"},
      {"0\xad", "encoding/hex: invalid byte: U+00AD"},
  };
  for (const auto& c : cases) {
    auto bytes = DecodeHex(c.text);
    EXPECT_EQ(bytes.ok() ? "" : bytes.error().message(), c.error) << c.text;
  }
  EXPECT_EQ(*DecodeHex("0aFf"), (Bytes{0x0a, 0xff}));
}

// Base 64 of the PKCS#1 PEM form of a new RSA key.
std::string RSAPrivateKeyConfigText() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  const std::string pem(data, static_cast<size_t>(length));
  EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  std::string encoded(4 * ((pem.size() + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                                     reinterpret_cast<const unsigned char*>(pem.data()),
                                                     static_cast<int>(pem.size()))));
  return encoded;
}

TEST(NewJWT, RSAKeySignsWithThePrivateAndVerifiesWithThePublicHalf) {
  Value values = {{"issuer", "dedaru"},
                  {"key_count", 1},
                  {"keys", {{"1", {{"id", "RSA-1"}, {"alg", "RS256"}, {"private_key", RSAPrivateKeyConfigText()}}}}}};
  auto jwt = NewJWT(*NewMapSource(values));
  ASSERT_TRUE(jwt.ok()) << jwt.error().message();
  const JWTKey& key = *(*jwt)->keys[0];
  auto verify = std::get<std::shared_ptr<EVP_PKEY>>(key.verifyKey);
  EXPECT_EQ(EVP_PKEY_get_base_id(verify.get()), EVP_PKEY_RSA);
  // The verify key carries no private part: it cannot sign.
  EXPECT_FALSE(jwt::GetSigningMethod("RS256")->Sign("input", key.verifyKey).ok());

  auto parser = jwt::NewBuildParser(**jwt);
  const jwt::StandardClaims claims{"s", "rur", std::chrono::seconds(60)};
  auto token = parser->Build(&claims, {jwt::WithAlgorithm("RS256")});
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_TRUE(parser->Parse(token->Encoded).ok());
}

TEST(NewJWT, RSAKeyFaults) {
  auto error = [](const std::string& private_key) {
    return NewJWTError({{"issuer", "dedaru"},
                        {"key_count", 1},
                        {"keys", {{"1", {{"id", "R"}, {"alg", "RS256"}, {"private_key", private_key}}}}}});
  };
  EXPECT_EQ(error("not base 64!"), "key configuration error: private_key invalid for key 1: illegal base64 data");
  EXPECT_EQ(error("aGVsbG8="), "key configuration error: private_key invalid for key 1: no PEM block found");
  const std::string not_a_key = "LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpBQUFBCi0tLS0tRU5EIFJTQSBQUklWQVRFIEtFWS0tLS0tCg==";
  EXPECT_EQ(error(not_a_key).rfind("key configuration error: private_key invalid for key 1: ", 0), 0u) << error(not_a_key);
}

}  // namespace
}  // namespace common::config
