#include "cmd/service/entry.h"

#include <sstream>

#include <gtest/gtest.h>

#include "internal/svcmgr/test_support.h"

namespace service {
namespace {

const BuildInfo kBuild{"v0.313.0", "0123456789abcdef0123456789abcdef01234567",
                       "'Mon Jun 16 01:36:03 CUT 2025'"};

// The entry with fakes that record whether the logger was made and the service host run.
struct Harness {
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "C:\\svc\\service.exe");
    EntrySteps steps{
        .newFileLogger = [this]() -> base::Result<std::shared_ptr<common::logging::Logger>> {
          ++loggerCalls;
          if (loggerError) return *loggerError;
          return logs.logger();
        },
        .serve = [this](const std::shared_ptr<common::logging::Logger>& logger) {
          ++serveCalls;
          served = logger;
        },
    };
    return Main(args, kBuild, out, err, steps);
  }

  std::optional<base::Error> loggerError;
  svcmgr::testing::LogCapture logs;
  std::ostringstream out;
  std::ostringstream err;
  int loggerCalls = 0;
  int serveCalls = 0;
  std::shared_ptr<common::logging::Logger> served;
};

TEST(Entry, PrintsOnlyTheFirstBuildTextAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-version", "-date"}, "v0.313.0\n"},
      {{"-date", "-version"}, "v0.313.0\n"},
      {{"-revision"}, "0123456789abcdef0123456789abcdef01234567\n"},
      {{"-date", "-revision", "debug"}, "0123456789abcdef0123456789abcdef01234567\n"},
      {{"--date"}, "'Mon Jun 16 01:36:03 CUT 2025'\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    EXPECT_EQ(h.Run(c.args), 0);
    EXPECT_EQ(h.out.str(), c.want);
    EXPECT_EQ(h.err.str(), "");
    // Nothing is logged and no service code runs.
    EXPECT_EQ(h.loggerCalls, 0);
    EXPECT_EQ(h.serveCalls, 0);
  }
}

TEST(Entry, AnUndefinedFlagEndsWithExitCodeTwo) {
  Harness h;
  EXPECT_EQ(h.Run({"-x", "debug"}), 2);
  EXPECT_EQ(h.err.str().rfind("flag provided but not defined: -x\nUsage of C:\\svc\\service.exe:\n  -date\n", 0), 0u)
      << h.err.str();
  EXPECT_EQ(h.out.str(), "");
  EXPECT_EQ(h.loggerCalls, 0);
}

TEST(Entry, HelpEndsWithExitCodeZero) {
  Harness h;
  EXPECT_EQ(h.Run({"-help"}), 0);
  EXPECT_EQ(h.err.str().rfind("Usage of C:\\svc\\service.exe:\n", 0), 0u) << h.err.str();
  EXPECT_EQ(h.loggerCalls, 0);
}

TEST(Entry, AFailedFileLoggerIsPrintedAndNothingRuns) {
  Harness h;
  h.loggerError = base::Error("invalid format: JSON");
  EXPECT_EQ(h.Run({"install"}), 0);
  EXPECT_EQ(h.out.str(), "error creating file logging handler  invalid format: JSON\n");
  EXPECT_EQ(h.serveCalls, 0);
}

TEST(Entry, LogsAndHandsTheFileLoggerToTheServiceHost) {
  Harness h;
  EXPECT_EQ(h.Run({"debug"}), 0);
  EXPECT_EQ(h.logs.Messages(), std::vector<std::string>{"Creating DEDAru Service"});
  EXPECT_EQ(h.serveCalls, 1);
  EXPECT_EQ(h.served, h.logs.logger());
  EXPECT_EQ(h.out.str(), "");
}

}  // namespace
}  // namespace service
