#include "common/base/context.h"

#include <chrono>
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

}  // namespace
}  // namespace base
