#include "common/base/error.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace base
