#include "common/tokens/jwt/token_build_parser.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/gojson.h"
#include "common/tokens/jwt/base64url.h"
#include "common/tokens/jwt/signing_method.h"
#include "common/tokens/jwt/test_keys.h"

namespace common::jwt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Time = std::chrono::system_clock::time_point;

const Time kBuilt = Time(1700000000s);
const std::vector<unsigned char> kKey = {'s', 'i', 'x', 't', 'e', 'e', 'n', '-', 'b', 'y', 't', 'e', '-', 'k', 'e', 'y'};

std::shared_ptr<config::JWTKey> HMACKey(std::string id, std::vector<unsigned char> bytes, bool deprecated = false) {
  return std::make_shared<config::JWTKey>(config::JWTKey{std::move(id), "HS256", bytes, bytes, deprecated});
}

config::JWT OneKey(std::vector<unsigned char> bytes = kKey) {
  return config::JWT{"dedaru", {}, {HMACKey("KEY-1", std::move(bytes))}};
}

RandomSource Counter() {
  return [n = std::make_shared<unsigned char>(0)](std::span<unsigned char> out) -> base::Status {
    std::fill(out.begin(), out.end(), (*n)++);
    return std::nullopt;
  };
}

// A parser whose clock the test sets, and whose random ids are predictable.
struct Fixture {
  explicit Fixture(const config::JWT& jwt = OneKey())
      : now(std::make_shared<Time>(kBuilt)), parser(NewBuildParser(jwt, [n = now] { return *n; }, Counter())) {}
  std::shared_ptr<Time> now;
  std::shared_ptr<const TokenBuildParser> parser;
};

const StandardClaims kClaims{"session-1", "rur", 7200s};

std::string Segment(const json& value) { return EncodeSegment(base::MarshalJSON(value)); }

// A token with any header and claims, signed like the parser does with `key` (HS256).
std::string Craft(const json& header, const json& claims, const std::vector<unsigned char>& key = kKey) {
  const std::string input = Segment(header) + "." + Segment(claims);
  auto sig = GetSigningMethod("HS256")->Sign(input, config::JWTKeyValue(key));
  return input + "." + EncodeSegment(*sig);
}

json StandardHeader() { return {{"alg", "HS256"}, {"typ", "JWT"}, {"kid", "KEY-1"}}; }
json ValidClaims() {
  return {{"aud", "rur"}, {"iss", "dedaru"}, {"sub", "s"}, {"iat", 1700000000}, {"exp", 1700007200}, {"jti", "id"}};
}

std::string ParseError(const TokenBuildParser& parser, std::string_view token) {
  auto parsed = parser.Parse(token);
  return parsed.ok() ? "<ok>" : parsed.error().message();
}

TEST(Build, WritesTheExactHeaderAndClaims) {
  Fixture f;
  auto token = f.parser->Build(&kClaims);
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(token->ID, "00000000-0000-4000-8000-000000000000");

  const std::string& encoded = token->Encoded;
  ASSERT_EQ(std::count(encoded.begin(), encoded.end(), '.'), 2);
  const size_t dot1 = encoded.find('.');
  const size_t dot2 = encoded.find('.', dot1 + 1);
  EXPECT_EQ(DecodeSegment(encoded.substr(0, dot1)), R"({"alg":"HS256","kid":"KEY-1","typ":"JWT"})");
  EXPECT_EQ(DecodeSegment(encoded.substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"aud":"rur","exp":1700007200,"iat":1700000000,"iss":"dedaru",)"
            R"("jti":"00000000-0000-4000-8000-000000000000","sub":"session-1"})");
  auto signature = DecodeSegment(encoded.substr(dot2 + 1));
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(signature->size(), 32u);
  EXPECT_EQ(encoded.find('='), std::string::npos);

  auto parsed = f.parser->Parse(encoded);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->ID, token->ID);
  EXPECT_EQ(parsed->Headers, json({{"alg", "HS256"}, {"kid", "KEY-1"}, {"typ", "JWT"}}));
  EXPECT_EQ(parsed->Claims["sub"], "session-1");
  EXPECT_EQ(parsed->Claims["aud"], "rur");
}

TEST(Build, EachTokenHasItsOwnId) {
  Fixture f;
  auto a = f.parser->Build(&kClaims);
  auto b = f.parser->Build(&kClaims);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->ID, b->ID);
  EXPECT_NE(a->Encoded, b->Encoded);
}

TEST(Build, ChecksItsClaimsInOrder) {
  Fixture f;
  struct Case {
    std::optional<StandardClaims> claims;
    std::string error;
  } cases[] = {
      {std::nullopt, "standard claims cannot be nil"},
      {StandardClaims{"", "", 0s}, "subject is required"},
      {StandardClaims{"s", "", 0s}, "audience is required"},
      {StandardClaims{"s", "rur", 0s}, "duration is required"},
  };
  for (const auto& c : cases) {
    auto token = f.parser->Build(c.claims ? &*c.claims : nullptr);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(), c.error);
  }
}

TEST(Build, FailsWithoutAUsableKeyOrMethod) {
  auto unsignable = std::make_shared<config::JWTKey>(config::JWTKey{"K", "HS256", {}, {}, false});
  struct Case {
    config::JWT jwt;
    std::vector<BuildOption> options;
    std::string error;
  } cases[] = {
      {OneKey(), {WithAlgorithm("RS256")}, "no signing keys available"},
      {config::JWT{"dedaru", {}, {HMACKey("OLD", kKey, /*deprecated=*/true)}}, {}, "no signing keys available"},
      {config::JWT{"dedaru", {}, {}}, {}, "no signing keys available"},
      {config::JWT{"dedaru", {}, {std::make_shared<config::JWTKey>(config::JWTKey{"K", "HS384", kKey, kKey, false})}},
       {WithAlgorithm("HS384")},
       "no signing method available"},
      {config::JWT{"dedaru", {}, {unsignable}}, {}, "failed to sign token: key is of invalid type"},
  };
  for (const auto& c : cases) {
    auto token = NewBuildParser(c.jwt)->Build(&kClaims, c.options);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(), c.error);
  }
}

TEST(Build, NoTokenWithoutARandomId) {
  auto parser = NewBuildParser(OneKey(), [] { return kBuilt; },
                               [](std::span<unsigned char>) -> base::Status { return base::Error("no entropy"); });
  auto token = parser->Build(&kClaims);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().message(), "failed to generate token id: no entropy");
}

TEST(Build, OptionsAddAndReplaceClaims) {
  Fixture f;
  auto token = f.parser->Build(&kClaims, {WithClaims({{"aud", {"a", "b"}}, {"role", "viewer"}})});
  ASSERT_TRUE(token.ok());
  auto parsed = f.parser->Parse(token->Encoded);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->Claims["aud"], json({"a", "b"}));
  EXPECT_EQ(parsed->Claims["role"], "viewer");
}

TEST(Build, DeprecatedKeysVerifyButNeverSign) {
  const std::vector<unsigned char> old_key = {'o', 'l', 'd'};
  Fixture old_only(config::JWT{"dedaru", {}, {HMACKey("KEY-0", old_key)}});
  auto old_token = old_only.parser->Build(&kClaims);
  ASSERT_TRUE(old_token.ok());

  Fixture rotated(config::JWT{"dedaru", {}, {HMACKey("KEY-0", old_key, true), HMACKey("KEY-1", kKey)}});
  auto fresh = rotated.parser->Build(&kClaims);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(rotated.parser->Parse(fresh->Encoded)->Headers["kid"], "KEY-1");
  EXPECT_EQ(ParseError(*rotated.parser, old_token->Encoded), "<ok>");
}

TEST(Build, RS256RoundTrip) {
  auto priv = testing::NewRSAKey();
  auto key = std::make_shared<config::JWTKey>(
      config::JWTKey{"RSA-1", "RS256", priv, testing::PublicHalf(priv.get()), false});
  Fixture f(config::JWT{"dedaru", {}, {key}});
  auto token = f.parser->Build(&kClaims, {WithAlgorithm("RS256")});
  ASSERT_TRUE(token.ok()) << token.error().message();
  auto parsed = f.parser->Parse(token->Encoded);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->Headers["alg"], "RS256");
  EXPECT_EQ(parsed->Headers["kid"], "RSA-1");
  std::string tampered = token->Encoded;
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(ParseError(*f.parser, tampered), "malformed token");
}

// "exp" is 7200 s after "iat": the token holds up to the last moment before it, not at it.
TEST(Parse, ExpiresExactlyAtItsLifetime) {
  Fixture f;
  auto token = f.parser->Build(&kClaims);
  ASSERT_TRUE(token.ok());
  struct Case {
    std::chrono::nanoseconds after_build;
    std::string result;
  } cases[] = {
      {0s, "<ok>"},
      {7199s, "<ok>"},
      {7200s - 1ns, "<ok>"},
      {7200s, "expired token"},
      {7201s, "expired token"},
      {-1s, "malformed token"},  // issued in the future
  };
  for (const auto& c : cases) {
    *f.now = kBuilt + c.after_build;
    EXPECT_EQ(ParseError(*f.parser, token->Encoded), c.result) << c.after_build.count();
  }
}

TEST(Parse, NotBeforeInTheFutureIsReportedAsExpired) {
  Fixture f;
  auto token = f.parser->Build(&kClaims, {WithClaims({{"nbf", 1700000010}})});
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(ParseError(*f.parser, token->Encoded), "expired token");
  *f.now = kBuilt + 10s;
  EXPECT_EQ(ParseError(*f.parser, token->Encoded), "<ok>");
}

TEST(Parse, TokenOfAnotherKeyIsMalformed) {
  Fixture mine;
  Fixture other(OneKey({'o', 't', 'h', 'e', 'r'}));
  auto token = other.parser->Build(&kClaims);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(ParseError(*mine.parser, token->Encoded), "malformed token");
}

// The issuer is compared before anything about the signature is looked at.
TEST(Parse, ForeignIssuerIsRefusedBeforeTheSignature) {
  Fixture f;
  auto claims = [](json iss) {
    json c = ValidClaims();
    if (iss.is_null()) {
      c.erase("iss");
    } else {
      c["iss"] = iss;
    }
    return c;
  };
  const std::string unsigned_tail = ".AAAA";
  const std::string cases[] = {
      Craft(StandardHeader(), claims("other")),                                  // well signed
      Segment(StandardHeader()) + "." + Segment(claims("other")) + unsigned_tail,  // bad signature
      Segment(StandardHeader()) + "." + Segment(claims("other")) + ".!*!",        // signature not base64url
      Segment({{"alg", "none"}}) + "." + Segment(claims("other")) + ".",         // no method, no key
      Segment(StandardHeader()) + "." + Segment(claims(nullptr)) + unsigned_tail,  // no issuer
      Segment(StandardHeader()) + "." + Segment(claims(42)) + unsigned_tail,       // not a string
      Segment(StandardHeader()) + "." + Segment(claims("Dedaru")) + unsigned_tail,
  };
  for (const auto& token : cases) EXPECT_EQ(ParseError(*f.parser, token), "unknown issuer") << token;
  auto built = f.parser->Build(&kClaims, {WithClaims({{"iss", "other"}})});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(ParseError(*f.parser, built->Encoded), "unknown issuer");
}

TEST(Parse, KeyIdMustNameAFiledKey) {
  Fixture f;
  json no_kid = StandardHeader();
  no_kid.erase("kid");
  json other_kid = StandardHeader();
  other_kid["kid"] = "KEY-2";
  json number_kid = StandardHeader();
  number_kid["kid"] = 1;
  EXPECT_EQ(ParseError(*f.parser, Craft(StandardHeader(), ValidClaims())), "<ok>");
  for (const json& header : {no_kid, other_kid, number_kid}) {
    EXPECT_EQ(ParseError(*f.parser, Craft(header, ValidClaims())), "malformed token") << header;
  }
}

TEST(Parse, VerifyKeyNamesWhatItLookedFor) {
  Fixture f;
  struct Case {
    json header;
    std::string error;
  } cases[] = {
      {{{"alg", "HS256"}, {"kid", "KEY-2"}}, "key not found [alg=HS256, id=KEY-2]"},
      {{{"alg", "HS256"}}, "key not found [alg=HS256, id=]"},
      {{{"alg", "HS256"}, {"kid", 1}}, "key not found [alg=HS256, id=]"},
      {{{"alg", "RS256"}, {"kid", "KEY-1"}}, "key not found [alg=RS256, id=KEY-1]"},
      {{{"kid", "KEY-1"}}, "key not found [alg=, id=KEY-1]"},
  };
  for (const auto& c : cases) {
    auto key = f.parser->verifyKey(c.header);
    ASSERT_FALSE(key.ok()) << c.header;
    EXPECT_EQ(key.error().message(), c.error);
  }
  auto key = f.parser->verifyKey({{"alg", "HS256"}, {"kid", "KEY-1"}});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(std::get<std::vector<unsigned char>>(*key), kKey);
}

// A header that names another algorithm than the key's never verifies, whatever is signed.
TEST(Parse, AlgorithmConfusionNeverVerifies) {
  auto priv = testing::NewRSAKey();
  auto pub = testing::PublicHalf(priv.get());
  auto rsa = std::make_shared<config::JWTKey>(config::JWTKey{"KEY-1", "RS256", priv, pub, false});
  Fixture hmac_only;
  Fixture rsa_only(config::JWT{"dedaru", {}, {rsa}});

  const std::vector<unsigned char> public_der = testing::PublicDER(pub.get());

  auto header = [](json alg) {
    json h = StandardHeader();
    if (alg.is_null()) {
      h.erase("alg");
    } else {
      h["alg"] = alg;
    }
    return h;
  };
  const std::string claims = Segment(ValidClaims());
  struct Case {
    const char* what;
    const TokenBuildParser* parser;
    std::string token;
  } cases[] = {
      {"alg none, no signature", hmac_only.parser.get(), Segment(header("none")) + "." + claims + "."},
      {"alg None", hmac_only.parser.get(), Segment(header("None")) + "." + claims + "."},
      {"no alg", hmac_only.parser.get(), Craft(header(nullptr), ValidClaims())},
      {"alg not a string", hmac_only.parser.get(), Craft(header(256), ValidClaims())},
      {"HS512 over the HMAC key", hmac_only.parser.get(), Craft(header("HS512"), ValidClaims())},
      {"RS256 header, HMAC signature", hmac_only.parser.get(), Craft(header("RS256"), ValidClaims())},
      {"HS256 keyed with the RSA public key", rsa_only.parser.get(), Craft(header("HS256"), ValidClaims(), public_der)},
      {"alg none against RSA", rsa_only.parser.get(), Segment(header("none")) + "." + claims + "."},
      {"signature not base64url", hmac_only.parser.get(), Segment(StandardHeader()) + "." + claims + ".!*!"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(*c.parser, c.token), "malformed token") << c.what;
}

TEST(Parse, ClaimsOfUnexpectedTypes) {
  Fixture f;
  auto with = [](const char* name, json value) {
    json c = ValidClaims();
    c[name] = value;
    return Craft(StandardHeader(), c);
  };
  EXPECT_EQ(ParseError(*f.parser, with("exp", "tomorrow")), "malformed token");
  EXPECT_EQ(ParseError(*f.parser, with("iat", json::array())), "malformed token");
  EXPECT_EQ(ParseError(*f.parser, with("nbf", true)), "malformed token");
  EXPECT_EQ(ParseError(*f.parser, with("exp", 1.7e300)), "<ok>");
  EXPECT_EQ(ParseError(*f.parser, with("exp", 18446744073709551615ull)), "<ok>");
  EXPECT_EQ(ParseError(*f.parser, with("exp", -1e300)), "expired token");
  EXPECT_EQ(ParseError(*f.parser, with("exp", 1700000000.9)), "expired token");

  auto parsed = f.parser->Parse(with("jti", 5));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->ID, "");
  EXPECT_EQ(f.parser->Parse(with("sub", json::object({{"x", 1}})))->Claims["sub"]["x"], 1);
}

// {"iss":"dedaru","a":{"a":{...}}} nested `depth` times.
std::string Nested(int depth) {
  std::string text = R"({"iss":"dedaru")";
  for (int i = 0; i < depth; ++i) text += R"(,"a":{"b":1)";
  return text + std::string(depth + 1, '}');
}

TEST(Parse, AnythingThatIsNotATokenIsMalformed) {
  Fixture f;
  const std::string header = Segment(StandardHeader());
  const std::string claims = Segment(ValidClaims());
  const std::string good = Craft(StandardHeader(), ValidClaims());
  const std::string signature = good.substr(good.rfind('.') + 1);
  const std::string cases[] = {
      "",
      "not a token",
      ".",
      "..",
      "...",
      header + "." + claims,
      header + "." + claims + "." + signature + ".",
      header + "." + claims + "." + signature + "=",
      header + "=." + claims + "." + signature,
      "e30." + claims + "." + signature,  // header {}
      EncodeSegment("[1,2]") + "." + claims + "." + signature,
      header + "." + EncodeSegment("\"text\"") + "." + signature,
      header + "." + EncodeSegment("42") + "." + signature,
      header + "." + EncodeSegment("null") + "." + signature,
      header + "." + EncodeSegment("{\"iss\":\"dedaru\"") + "." + signature,
      header + "." + EncodeSegment(std::string(200000, '[')) + "." + signature,
      header + "." + EncodeSegment(std::string(100000, '[') + std::string(100000, ']')) + "." + signature,
      header + "." + EncodeSegment(Nested(100000)) + "." + signature,
      std::string(1 << 20, 'A') + "." + claims + "." + signature,
      header + "." + claims + "." + std::string(1 << 20, 'A'),
      good.substr(0, good.size() - 1),
  };
  for (const auto& token : cases) {
    EXPECT_EQ(ParseError(*f.parser, token), "malformed token") << token.substr(0, 80);
  }
  EXPECT_EQ(ParseError(*f.parser, good), "<ok>");
}

}  // namespace
}  // namespace common::jwt
