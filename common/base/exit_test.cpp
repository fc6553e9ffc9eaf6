#include "common/base/exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace base {
namespace {

// Writes what a flush saw to standard error, where the death test reads it.
ExitFlush Reporting(const char* name) {
  return [name](const std::optional<ExitReason>& reason, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::fprintf(stderr, "%s: %s / %s / %s\n", name, reason ? reason->message.c_str() : "(none)",
                 reason && reason->error ? reason->error->message().c_str() : "(no error)",
                 left.count() > 0 && left <= kExitFlushLimit ? "in time" : "late");
  };
}

TEST(ExitAfterFlushDeathTest, RunsTheFlushesInOrderWithTheReasonThenEndsWithTheCode) {
  EXPECT_EXIT(
      {
        ExitFlushRegistration first = OnDeliberateExit(Reporting("file log"));
        ExitFlushRegistration second = OnDeliberateExit(Reporting("intake"));
        ExitAfterFlush(1, ExitReason{"unable to start local grpc server", Error("accept tcp: invalid argument")});
      },
      ::testing::ExitedWithCode(1),
      "^file log: unable to start local grpc server / accept tcp: invalid argument / in time\n"
      "intake: unable to start local grpc server / accept tcp: invalid argument / in time\n$");
}

TEST(ExitAfterFlushDeathTest, AReleasedFlushDoesNotRunAndNoReasonIsNone) {
  EXPECT_EXIT(
      {
        ExitFlushRegistration kept = OnDeliberateExit(Reporting("kept"));
        { ExitFlushRegistration gone = OnDeliberateExit(Reporting("gone")); }
        ExitFlushRegistration moved = OnDeliberateExit(Reporting("moved"));
        ExitFlushRegistration target = std::move(moved);
        ExitAfterFlush(3);
      },
      ::testing::ExitedWithCode(3), "^kept: \\(none\\) / \\(no error\\) / in time\nmoved: \\(none\\) / \\(no error\\) / in time\n$");
}

// A flush that never returns (it waits on a lock the exiting thread holds, say) delays the end by
// the bound at most; the flushes after it are abandoned with it.
TEST(ExitAfterFlushDeathTest, AFlushThatHangsCannotKeepTheProcessAlive) {
  EXPECT_EXIT(
      {
        ExitFlushRegistration before = OnDeliberateExit(Reporting("before"));
        ExitFlushRegistration hang = OnDeliberateExit([](const std::optional<ExitReason>&, auto) {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        });
        ExitFlushRegistration after = OnDeliberateExit(Reporting("after"));
        ExitAfterFlush(4);
      },
      ::testing::ExitedWithCode(4), "^before: \\(none\\) / \\(no error\\) / in time\n$");
}

}  // namespace
}  // namespace base
