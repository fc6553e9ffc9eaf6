#include "common/tokens/jwt/token_build_parser.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "common/base/format.h"
#include "common/base/gojson.h"
#include "common/tokens/jwt/base64url.h"
#include "common/tokens/jwt/signing_method.h"

namespace common::jwt {

namespace {

constexpr std::string_view kDefaultAlgorithm = "HS256";

// The three parts of a token: header and claims decoded, the signature still encoded (it is
// decoded when it is verified, after the issuer check).
struct DecodedToken {
  nlohmann::json header;
  nlohmann::json claims;
  std::string_view signatureSegment;
  std::string_view signingInput;  // "<header>.<claims>" as encoded
};

// Splits `encoded` and decodes its header and claims, without looking at its signature.
std::optional<DecodedToken> Decode(std::string_view encoded) {
  const size_t first = encoded.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = encoded.find('.', first + 1);
  if (second == std::string_view::npos || encoded.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto header = DecodeObjectSegment(encoded.substr(0, first));
  if (!header) return std::nullopt;
  auto claims = DecodeObjectSegment(encoded.substr(first + 1, second - first - 1));
  if (!claims) return std::nullopt;
  return DecodedToken{std::move(*header), std::move(*claims), encoded.substr(second + 1), encoded.substr(0, second)};
}

std::string StringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// A JSON number as whole seconds since 1970, cut toward zero and held within int64.
std::optional<int64_t> Seconds(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(v);
  }
  if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    if (std::isnan(v)) return std::nullopt;
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

enum class TimeCheck { kValid, kExpiredOrNotYetValid, kMalformed };

// Checks "exp" (must lie after now), "nbf" and "iat" (must not) against `now`, in whole seconds.
// Absent claims are not checked; a time claim that is not a number is malformed.
TimeCheck CheckTimes(const nlohmann::json& claims, int64_t now) {
  auto read = [&](const char* name) -> std::optional<std::optional<int64_t>> {
    auto it = claims.find(name);
    if (it == claims.end()) return std::optional<int64_t>();
    auto seconds = Seconds(*it);
    if (!seconds) return std::nullopt;
    return seconds;
  };
  auto exp = read("exp");
  auto nbf = read("nbf");
  auto iat = read("iat");
  if (!exp || !nbf || !iat) return TimeCheck::kMalformed;
  if ((*exp && now >= **exp) || (*nbf && now < **nbf)) return TimeCheck::kExpiredOrNotYetValid;
  if (*iat && now < **iat) return TimeCheck::kMalformed;
  return TimeCheck::kValid;
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

BuildOption WithClaims(nlohmann::json claims) {
  return [claims = std::move(claims)](BuildOptions& options) {
    for (const auto& [name, value] : claims.items()) options.additionalClaims[name] = value;
  };
}

BuildOption WithAlgorithm(std::string algorithm) {
  return [algorithm = std::move(algorithm)](BuildOptions& options) { options.algorithm = algorithm; };
}

std::shared_ptr<const TokenBuildParser> NewBuildParser(const config::JWT& jwt, Clock clock, RandomSource random) {
  std::shared_ptr<TokenBuildParser> parser(new TokenBuildParser(std::move(clock), std::move(random)));
  for (const auto& key : jwt.keys) {
    parser->keyPairs[key->algorithm][key->id] = std::make_shared<const keyPair>(
        keyPair{key->id, key->algorithm, key->signKey, key->verifyKey, key->deprecated});
  }
  parser->issuer = jwt.issuer;
  parser->unverifiedIssuers = jwt.unverifiedIssuers;
  return parser;
}

base::Result<Token> TokenBuildParser::Build(const StandardClaims* claims,
                                            const std::vector<BuildOption>& options) const {
  if (claims == nullptr) return base::Error("standard claims cannot be nil");
  if (claims->Subject.empty()) return base::Error("subject is required");
  if (claims->Audience.empty()) return base::Error("audience is required");
  if (claims->Duration.count() == 0) return base::Error("duration is required");

  BuildOptions chosen;
  for (const auto& option : options) option(chosen);

  auto id = NewRandomUUID(random_);
  if (!id.ok()) return base::Errorf("failed to generate token id: %w", id.error());

  const auto now = clock_();
  nlohmann::json body = {
      {"aud", claims->Audience},
      {"exp", UnixSeconds(now + claims->Duration)},
      {"iss", issuer},
      {"iat", UnixSeconds(now)},
      {"sub", claims->Subject},
      {"jti", *id},
  };
  for (const auto& [name, value] : chosen.additionalClaims.items()) body[name] = value;

  const std::string algorithm = chosen.algorithm.empty() ? std::string(kDefaultAlgorithm) : chosen.algorithm;
  const keyPair* key = nullptr;
  if (auto filed = keyPairs.find(algorithm); filed != keyPairs.end()) {
    for (const auto& [kid, pair] : filed->second) {
      if (!pair->deprecated) {
        key = pair.get();
        break;
      }
    }
  }
  if (key == nullptr) return base::Error("no signing keys available");
  const SigningMethod* method = GetSigningMethod(algorithm);
  if (method == nullptr) return base::Error("no signing method available");

  const nlohmann::json header = {{"typ", "JWT"}, {"alg", std::string(method->Alg())}, {"kid", key->id}};
  std::string encoded = EncodeSegment(base::MarshalJSON(header)) + "." + EncodeSegment(base::MarshalJSON(body));
  auto signature = method->Sign(encoded, key->signKey);
  if (!signature.ok()) return base::Errorf("failed to sign token: %s", signature.error().message());
  encoded += "." + EncodeSegment(*signature);
  return Token{std::move(*id), std::move(encoded)};
}

base::Result<ParsedToken> TokenBuildParser::Parse(std::string_view encoded) const {
  const base::Error malformed("malformed token");
  auto token = Decode(encoded);
  if (!token) return malformed;
  if (StringMember(token->claims, "iss") != issuer) return base::Error("unknown issuer");

  auto alg = token->header.find("alg");
  if (alg == token->header.end() || !alg->is_string()) return malformed;
  const SigningMethod* method = GetSigningMethod(alg->get_ref<const std::string&>());
  if (method == nullptr) return malformed;
  auto key = verifyKey(token->header);
  if (!key.ok()) return malformed;
  auto signature = DecodeSegment(token->signatureSegment);
  if (!signature) return malformed;
  if (method->Verify(token->signingInput, *signature, *key)) return malformed;

  switch (CheckTimes(token->claims, UnixSeconds(clock_()))) {
    case TimeCheck::kValid: break;
    case TimeCheck::kExpiredOrNotYetValid: return base::Error("expired token");
    case TimeCheck::kMalformed: return malformed;
  }
  return ParsedToken{StringMember(token->claims, "jti"), std::move(token->header), std::move(token->claims)};
}

base::Result<config::JWTKeyValue> TokenBuildParser::verifyKey(const nlohmann::json& header) const {
  const std::string alg = StringMember(header, "alg");
  const std::string kid = StringMember(header, "kid");
  auto kid_member = header.find("kid");
  if (kid_member != header.end() && kid_member->is_string()) {
    if (auto filed = keyPairs.find(alg); filed != keyPairs.end()) {
      if (auto pair = filed->second.find(kid); pair != filed->second.end()) return pair->second->verifyKey;
    }
  }
  return base::Errorf("key not found [alg=%s, id=%s]", alg, kid);
}

}  // namespace common::jwt
