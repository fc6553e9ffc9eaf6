#include "common/base/error.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <type_traits>
#include <vector>

#include "common/base/format.h"

namespace base {
namespace {

TEST(Error, WrappingBuildsOuterColonCauseText) {
  Error inner("open x: no such file or directory");
  Error outer = Errorf("error reading file %s :%w", "x", inner);
  EXPECT_EQ(outer.message(), "error reading file x :open x: no such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), inner.message());

  Error twice = Errorf("error reading json file %s :%w", "x", outer);
  EXPECT_EQ(twice.message(),
            "error reading json file x :error reading file x :open x: no such file or directory");
}

TEST(Error, VerbVDoesNotWrap) {
  Error inner("boom");
  Error outer = Errorf("failed to seek body : %v", inner);
  EXPECT_EQ(outer.message(), "failed to seek body : boom");
  EXPECT_EQ(outer.cause(), nullptr);
}

TEST(Error, CodeAndKindAreFoundAlongTheChain) {
  Error root = Error("x509: certificate signed by unknown authority").WithKind("x509-unknown-authority");
  Error mid = Errorf("Post %q: %w", "https://h/", root).WithCode(14);
  Error top = Errorf("outer: %w", mid);
  EXPECT_TRUE(top.HasKind("x509-unknown-authority"));
  EXPECT_FALSE(top.HasKind("other"));
  EXPECT_EQ(top.FindCode(), 14);
  EXPECT_EQ(root.FindCode(), std::nullopt);
}

TEST(Result, HoldsValueOrError) {
  Result<int> ok = 7;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  Result<int> bad = Error("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "nope");
  Status fine;
  EXPECT_FALSE(fine.has_value());
}

// A Status, or a Result of another type, never becomes the value of a Result<std::any>, where it
// would report success over the error it holds.
static_assert(!std::is_constructible_v<Result<std::any>, Status>);
static_assert(!std::is_constructible_v<Result<std::any>, Status&>);
static_assert(!std::is_constructible_v<Result<std::any>, const Status&>);
static_assert(!std::is_convertible_v<Status, Result<std::any>>);
static_assert(!std::is_constructible_v<Result<std::any>, Result<int>>);
static_assert(!std::is_constructible_v<Result<std::any>, const Result<std::string>&>);
// Values, errors and copies still are.
static_assert(std::is_constructible_v<Result<std::any>, std::any>);
static_assert(std::is_constructible_v<Result<std::any>, int>);
static_assert(std::is_copy_constructible_v<Result<std::any>>);
static_assert(std::is_constructible_v<Result<std::any>, Result<std::any>&>);
static_assert(std::is_constructible_v<Result<Status>, Status>);

TEST(Result, AnErrorGivenToAResultOfAnyIsItsErrorInEveryForm) {
  Error err = Error("handler failed").WithCode(5);
  const Error& const_ref = err;
  std::vector<Result<std::any>> results;
  results.emplace_back(err);
  results.emplace_back(const_ref);
  results.emplace_back(Error(err));
  results.push_back(err);
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i].ok()) << i;
    EXPECT_EQ(results[i].error().message(), "handler failed") << i;
    EXPECT_EQ(results[i].error().FindCode(), 5) << i;
  }
}

}  // namespace
}  // namespace base
