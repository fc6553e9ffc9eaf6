#include <signal.h>

#include <gtest/gtest.h>

#include "internal/svcmgr/runner.h"

namespace svcmgr {
namespace {

using namespace std::chrono_literals;

// Reports running, raises `signal` against its own process, and returns once a stop request
// arrives (or after a generous wait), remembering what it got.
class SignalledHandler : public Handler {
 public:
  explicit SignalledHandler(int signal) : signal_(signal) {}

  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args,
                                    Channel<ChangeRequest>& requests,
                                    Channel<ServiceStatus>& changes) override {
    this->args = args;
    changes.Send(ServiceStatus{.state = kRunning, .acceptedControls = 5});
    raise(signal_);
    request = requests.ReceiveFor(30s);
    return {false, exitCode};
  }

  uint32_t exitCode = 0;
  std::vector<std::string> args;
  std::optional<ChangeRequest> request;

 private:
  int signal_;
};

class ConsoleRunnerTest : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleRunnerTest, TurnsTheSignalIntoAStopRequest) {
  SignalledHandler handler(GetParam());
  EXPECT_FALSE(RunConsole("DEDAru", handler).has_value());
  EXPECT_EQ(handler.args, std::vector<std::string>{"DEDAru"});
  ASSERT_TRUE(handler.request.has_value()) << "no stop request";
  EXPECT_EQ(handler.request->cmd, kControlStop);

  // Afterwards the signal has its earlier handling again.
  struct sigaction now = {};
  sigaction(GetParam(), nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, ConsoleRunnerTest, ::testing::Values(SIGINT, SIGTERM));

TEST(ConsoleRunner, ANonZeroExitCodeIsAnError) {
  SignalledHandler handler(SIGINT);
  handler.exitCode = 1066;
  base::Status err = RunConsole("DEDAru", handler);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "DEDAru exited with Win32 code 1066");
}

}  // namespace
}  // namespace svcmgr
