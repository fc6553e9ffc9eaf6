#include "common/base/panic.h"

#include <cstdio>
#include <thread>

#include "common/base/exit.h"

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

TEST(PanicDeathTest, TheDeliberateExitFlushesGetThePanicAsTheReason) {
  EXPECT_EXIT(
      {
        ExitFlushRegistration flush = OnDeliberateExit([](const std::optional<ExitReason>& reason, auto) {
          std::fprintf(stderr, "flushed: %s\n", reason ? reason->message.c_str() : "(none)");
        });
        Guard([] { throw Panic("config value: log not found"); });
      },
      ::testing::ExitedWithCode(2), "^panic: config value: log not found\nflushed: panic: config value: log not found\n$");
}

TEST(Panic, GuardPassesResultsThrough) { EXPECT_EQ(Guard([] { return 42; }), 42); }

}  // namespace
}  // namespace base
