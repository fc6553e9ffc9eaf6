#include "internal/utility/token/builder.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/gojson.h"
#include "common/tokens/jwt/base64url.h"
#include "common/tokens/jwt/signing_method.h"

namespace token {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;
using nlohmann::json;

const Time kStart = Time(1700000000s);

// Gives 0x00, 0x01, 0x02, ... across calls, so the first 16 bytes (the key) are 00..0f.
common::jwt::RandomSource Counting() {
  return [next = std::make_shared<unsigned char>(0)](std::span<unsigned char> out) -> base::Status {
    for (auto& b : out) b = (*next)++;
    return std::nullopt;
  };
}

struct FakeClockBuilder {
  FakeClockBuilder() : now(std::make_shared<Time>(kStart)) {
    auto made = NewTokenBuilder(Counting(), [n = now] { return *n; });
    EXPECT_TRUE(made.ok());
    builder = *made;
  }
  std::shared_ptr<Time> now;
  std::shared_ptr<Builder> builder;
};

std::string ParseError(const Builder& b, const std::string& token) {
  auto parsed = b.Tb->Parse(token);
  return parsed.ok() ? "<ok>" : parsed.error().message();
}

TEST(GenerateJWT, TokenForTheAssistApp) {
  auto made = NewTokenBuilder();
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto token = (*made)->GenerateJWT("session-42");
  ASSERT_TRUE(token.ok()) << token.error().message();

  auto parsed = (*made)->Tb->Parse(*token);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->Headers, json({{"alg", "HS256"}, {"kid", "KEY-1"}, {"typ", "JWT"}}));
  const json& claims = parsed->Claims;
  EXPECT_EQ(claims["aud"], "rur");
  EXPECT_EQ(claims["iss"], "dedaru");
  EXPECT_EQ(claims["sub"], "session-42");
  ASSERT_TRUE(claims["iat"].is_number_integer() && claims["exp"].is_number_integer());
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 7200);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(claims["iat"].get<int64_t>() - now), 60);
  EXPECT_TRUE(std::regex_match(claims["jti"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(parsed->ID, claims["jti"]);
}

TEST(GenerateJWT, SameSessionGivesDifferentTokens) {
  FakeClockBuilder f;
  auto a = f.builder->GenerateJWT("s");
  auto b = f.builder->GenerateJWT("s");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  auto ca = f.builder->Tb->Parse(*a)->Claims;
  auto cb = f.builder->Tb->Parse(*b)->Claims;
  EXPECT_NE(ca["jti"], cb["jti"]);
  EXPECT_EQ(ca["iat"], cb["iat"]);  // same second

  *f.now = kStart + 1s;
  auto c = f.builder->GenerateJWT("s");
  ASSERT_TRUE(c.ok());
  auto cc = f.builder->Tb->Parse(*c)->Claims;
  EXPECT_EQ(cc["iat"], 1700000001);
  EXPECT_EQ(cc["exp"], 1700007201);
}

TEST(GenerateJWT, ValidForTwoHoursExactly) {
  FakeClockBuilder f;
  auto token = f.builder->GenerateJWT("s");
  ASSERT_TRUE(token.ok());
  *f.now = kStart + 7200s - 1ns;
  EXPECT_EQ(ParseError(*f.builder, *token), "<ok>");
  *f.now = kStart + 7200s;
  EXPECT_EQ(ParseError(*f.builder, *token), "expired token");
  *f.now = kStart + 7201s;
  EXPECT_EQ(ParseError(*f.builder, *token), "expired token");
}

// The key is the 16 random bytes themselves, not their 32 hexadecimal digits.
TEST(NewTokenBuilder, SignsWithTheRandomBytes) {
  FakeClockBuilder f;
  auto sign_with = [](const std::string& key) {
    const json header = {{"alg", "HS256"}, {"kid", "KEY-1"}, {"typ", "JWT"}};
    const json claims = {{"iss", "dedaru"}, {"sub", "s"}, {"exp", 1700000100}};
    const std::string input = common::jwt::EncodeSegment(base::MarshalJSON(header)) + "." +
                              common::jwt::EncodeSegment(base::MarshalJSON(claims));
    auto sig = common::jwt::GetSigningMethod("HS256")->Sign(
        input, common::config::JWTKeyValue(std::vector<unsigned char>(key.begin(), key.end())));
    return input + "." + common::jwt::EncodeSegment(*sig);
  };
  std::string raw;
  for (int i = 0; i < 16; ++i) raw += static_cast<char>(i);
  EXPECT_EQ(ParseError(*f.builder, sign_with(raw)), "<ok>");
  EXPECT_EQ(ParseError(*f.builder, sign_with("000102030405060708090a0b0c0d0e0f")), "malformed token");
}

TEST(NewTokenBuilder, EachBuilderHasItsOwnKey) {
  auto first = NewTokenBuilder();
  auto second = NewTokenBuilder();
  ASSERT_TRUE(first.ok() && second.ok());
  auto token = (*second)->GenerateJWT("s");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(ParseError(**first, *token), "malformed token");
  EXPECT_EQ(ParseError(**second, *token), "<ok>");
}

TEST(NewTokenBuilder, FailsWithTheRandomSourcesError) {
  auto made = NewTokenBuilder([](std::span<unsigned char>) -> base::Status { return base::Error("no entropy today"); });
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "no entropy today");
}

TEST(GenerateJWT, PassesBuildErrorsOnUnchanged) {
  auto made = NewTokenBuilder();
  ASSERT_TRUE(made.ok());
  auto token = (*made)->GenerateJWT("");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().message(), "subject is required");
}

// The start workflow signs while the local IPC server verifies, on one builder.
TEST(Builder, GenerateAndParseConcurrently) {
  auto made = NewTokenBuilder();
  ASSERT_TRUE(made.ok());
  const Builder& builder = **made;
  auto shared = builder.GenerateJWT("shared");
  ASSERT_TRUE(shared.ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto token = builder.GenerateJWT("s-" + std::to_string(t) + "-" + std::to_string(i));
        if (!token.ok()) {
          ++failures;
          continue;
        }
        auto mine = builder.Tb->Parse(*token);
        if (!mine.ok() || mine->Claims["sub"] != "s-" + std::to_string(t) + "-" + std::to_string(i)) ++failures;
        if (!builder.Tb->Parse(*shared).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace token
