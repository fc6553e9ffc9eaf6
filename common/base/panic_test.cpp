#include "common/base/panic.h"

#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PanicDeathTest, GuardPrintsMessageAndExitsWithTwo) {
  EXPECT_EXIT(Guard([] { throw Panic("cannot register handler twice"); }),
              ::testing::ExitedWithCode(2), "^panic: cannot register handler twice\n$");
}

TEST(PanicDeathTest, GuardAtThreadEntryEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::thread t([] { Guard([] { throw Panic("from a thread"); }); });
        t.join();
      },
      ::testing::ExitedWithCode(2), "panic: from a thread");
}

TEST(Panic, GuardPassesResultsThrough) { EXPECT_EQ(Guard([] { return 42; }), 42); }

}  // namespace
}  // namespace base
