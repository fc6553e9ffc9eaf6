#include "common/base/context.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, LivesUntilItsDeadlineThenReportsDeadlineExceeded) {
  Context ctx = Context::WithTimeout(50ms);
  EXPECT_FALSE(ctx.Err().has_value());
  ASSERT_TRUE(ctx.Deadline().has_value());

  ctx.Wait();
  EXPECT_GE(Context::Clock::now(), *ctx.Deadline());
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_EQ(ctx.Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(ctx.Err()->HasKind(Context::kDeadlineExceeded));

  // Cancelling after the deadline keeps the deadline error.
  ctx.Cancel();
  EXPECT_EQ(ctx.Err()->message(), "context deadline exceeded");
}

TEST(Context, CancelEndsEveryCopyAndWakesWaiters) {
  Context ctx = Context::WithTimeout(1h);
  Context copy = ctx;
  std::thread waiter([copy] { copy.Wait(); });

  ctx.Cancel();
  waiter.join();
  ASSERT_TRUE(copy.Done());
  EXPECT_EQ(copy.Err()->message(), "context canceled");
  EXPECT_TRUE(copy.Err()->HasKind(Context::kCanceled));
}

TEST(Context, WaitForGivesUpOnALiveContext) {
  Context background = Context::Background();
  EXPECT_FALSE(background.Deadline().has_value());
  EXPECT_FALSE(background.WaitFor(20ms));
  EXPECT_FALSE(background.Done());

  background.Cancel();
  EXPECT_TRUE(background.WaitFor(1h));
}

TEST(Context, WaitForStopsAtTheDeadline) {
  Context ctx = Context::WithDeadline(Context::Clock::now() + 30ms);
  EXPECT_TRUE(ctx.WaitFor(1h));
  EXPECT_EQ(ctx.Err()->message(), "context deadline exceeded");
}

struct KeyA {
  const char* name;
  bool operator==(const KeyA& o) const { return std::string_view(name) == o.name; }
};
struct KeyB {
  const char* name;
  bool operator==(const KeyB& o) const { return std::string_view(name) == o.name; }
};

TEST(Context, ValuesAreFoundByKeyTypeAndEqualityAndLeaveTheParentUnchanged) {
  Context root;
  Context child = root.WithValue(KeyA{"logger"}, std::string("one"));
  Context grandchild = child.WithValue(KeyA{"logger"}, std::string("two"));

  EXPECT_EQ(root.Value<std::string>(KeyA{"logger"}), nullptr);
  ASSERT_NE(child.Value<std::string>(KeyA{"logger"}), nullptr);
  EXPECT_EQ(*child.Value<std::string>(KeyA{"logger"}), "one");
  EXPECT_EQ(*grandchild.Value<std::string>(KeyA{"logger"}), "two");
  EXPECT_EQ(grandchild.Value<std::string>(KeyB{"logger"}), nullptr);
  EXPECT_EQ(grandchild.Value<int>(KeyA{"logger"}), nullptr);
}

TEST(Context, ChildrenWithValuesShareTheParentsCancellation) {
  Context parent;
  Context child = parent.WithValue(KeyA{"k"}, 1);
  parent.Cancel();
  ASSERT_TRUE(child.Done());
  EXPECT_EQ(child.Err()->message(), "context canceled");
}

}  // namespace
}  // namespace base
