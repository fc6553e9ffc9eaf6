// Builds and verifies signed tokens (JWS compact serialisation) from a JWT key configuration.
// A parser is not changed after it is made, so Build and Parse may run on many threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/error.h"
#include "common/config/jwt.h"
#include "common/tokens/jwt/random.h"

namespace common::jwt {

// One key as the parser files it, copied from a JWTKey.
struct keyPair {
  std::string id;
  std::string alg;
  config::JWTKeyValue signKey;
  config::JWTKeyValue verifyKey;
  bool deprecated = false;
};

struct StandardClaims {
  std::string Subject;
  std::string Audience;              // one audience
  std::chrono::nanoseconds Duration{0};  // the token's lifetime
};

// A built token: its id (also its "jti" claim) and its compact serialisation.
struct Token {
  std::string ID;
  std::string Encoded;
};

// A verified token: the "jti" claim when it is a string (else empty), header and claims objects.
struct ParsedToken {
  std::string ID;
  nlohmann::json Headers;
  nlohmann::json Claims;
};

// What build options may change; both start empty.
struct BuildOptions {
  nlohmann::json additionalClaims = nlohmann::json::object();
  std::string algorithm;
};
using BuildOption = std::function<void(BuildOptions&)>;

// Adds the members of the object `claims`, replacing standard claims of the same name.
BuildOption WithClaims(nlohmann::json claims);
// Signs with the keys and method of `algorithm` in place of "HS256".
BuildOption WithAlgorithm(std::string algorithm);

using Clock = std::function<std::chrono::system_clock::time_point()>;

class TokenBuildParser {
 public:
  // A signed token for `claims` (aud, exp, iss, iat, sub, jti) under a non-deprecated key of the
  // chosen algorithm. Fails on missing claims, when no key or method is available, when no token
  // id can be made, and when signing fails.
  base::Result<Token> Build(const StandardClaims* claims, const std::vector<BuildOption>& options = {}) const;

  // The token's header and claims when its issuer is ours, its signature verifies under the key
  // its header names and its time claims hold now. Fails with exactly "unknown issuer" (checked
  // before the signature), "expired token" or "malformed token".
  base::Result<ParsedToken> Parse(std::string_view encoded) const;

  // The verify key filed under the header's "alg" and "kid", deprecated or not; fails with
  // "key not found [alg=<alg>, id=<kid>]" (empty texts for members that are missing or not strings).
  base::Result<config::JWTKeyValue> verifyKey(const nlohmann::json& header) const;

 private:
  friend std::shared_ptr<const TokenBuildParser> NewBuildParser(const config::JWT&, Clock, RandomSource);
  TokenBuildParser(Clock clock, RandomSource random) : clock_(std::move(clock)), random_(std::move(random)) {}

  std::string issuer;
  std::vector<std::string> unverifiedIssuers;
  std::map<std::string, std::map<std::string, std::shared_ptr<const keyPair>>> keyPairs;
  Clock clock_;
  RandomSource random_;
};

// A parser over the keys of `jwt` (a later key with the same algorithm and id replaces an earlier
// one). `clock` and `random` default to the system's; tests replace them.
std::shared_ptr<const TokenBuildParser> NewBuildParser(
    const config::JWT& jwt, Clock clock = [] { return std::chrono::system_clock::now(); },
    RandomSource random = CryptoRandom);

}  // namespace common::jwt
