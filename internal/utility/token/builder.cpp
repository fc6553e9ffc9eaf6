#include "internal/utility/token/builder.h"

#include <array>

#include "common/config/jwt.h"
#include "common/config/source.h"

namespace token {

base::Result<std::string> Builder::GenerateJWT(const std::string& sessionID) const {
  const common::jwt::StandardClaims claims{sessionID, kAudience, kLifetime};
  auto built = Tb->Build(&claims);
  if (!built.ok()) return std::move(built).error();
  return std::move(built->Encoded);
}

base::Result<std::shared_ptr<Builder>> NewTokenBuilder(common::jwt::RandomSource random, common::jwt::Clock clock) {
  std::array<unsigned char, kKeyBytes> key;
  if (auto err = random(key)) return *err;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : key) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }

  const common::config::Value settings = {
      {"issuer", kIssuer},
      {"key_count", 1},
      {"keys", {{"1", {{"id", kKeyID}, {"alg", kAlgorithm}, {"hmac_key", hex}, {"deprecated", false}}}}},
  };
  auto jwt = common::config::NewJWT(*common::config::NewMapSource(settings));
  if (!jwt.ok()) return std::move(jwt).error();

  auto builder = std::make_shared<Builder>();
  builder->Tb = common::jwt::NewBuildParser(**jwt, std::move(clock), std::move(random));
  return builder;
}

}  // namespace token
