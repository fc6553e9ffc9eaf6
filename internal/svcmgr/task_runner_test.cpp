#include "internal/svcmgr/task_runner.h"

#include <thread>

#include <gtest/gtest.h>

#include "internal/svcmgr/test_support.h"

namespace svcmgr {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeTask;
using testing::LogCapture;
using testing::RecordingSink;

const ServiceStatus kStartPendingStatus{.state = kStartPending};
const ServiceStatus kRunningStatus{.state = kRunning, .acceptedControls = 5};

class ExecuteTest : public ::testing::Test {
 protected:
  ~ExecuteTest() override {
    if (executor_.joinable()) {
      requests_.Send(ChangeRequest{.cmd = kControlStop});
      executor_.join();
    }
    task_.ReleaseAndWaitReturned();
  }

  void StartExecute(bool eventLogAvailable) {
    eventLog_.sink = std::make_unique<RecordingSink>(sink_);
    eventLog_.available = eventLogAvailable;
    runner_ = std::make_unique<taskRunner>("DEDAru", task_, log_.logger(), eventLog_,
                                           clock_.clock(), Timing{});
    executor_ = std::thread([this] { result_ = runner_->Execute({"DEDAru"}, requests_, changes_); });
  }

  // Waits (generously) for the next status report.
  ServiceStatus NextStatus() {
    std::optional<ServiceStatus> status = changes_.ReceiveFor(30s);
    EXPECT_TRUE(status.has_value()) << "no status report";
    return status.value_or(ServiceStatus{});
  }

  void ExpectStartedUp() {
    EXPECT_EQ(NextStatus(), kStartPendingStatus);
    EXPECT_EQ(NextStatus(), kRunningStatus);
  }

  // Sends a stop request, expects stop pending then stopped, and waits for Execute to return.
  void StopAndJoin() {
    requests_.Send(ChangeRequest{.cmd = kControlStop, .currentStatus = kRunningStatus});
    EXPECT_EQ(NextStatus(), ServiceStatus{.state = kStopPending});
    EXPECT_EQ(NextStatus(), ServiceStatus{.state = kStopped});
    executor_.join();
  }

  LogCapture log_;
  FakeTask task_;
  FakeClock clock_;
  std::shared_ptr<RecordingSink::Record> sink_ = std::make_shared<RecordingSink::Record>();
  EventLog eventLog_;
  Channel<ChangeRequest> requests_;
  Channel<ServiceStatus> changes_;
  std::unique_ptr<taskRunner> runner_;
  std::optional<std::pair<bool, uint32_t>> result_;
  std::thread executor_;
};

TEST_F(ExecuteTest, ReportsRunningBeforeTheTaskHasStarted) {
  StartExecute(false);
  // The task's Start does not return until released: running must be reported regardless.
  ExpectStartedUp();
  EXPECT_TRUE(task_.WaitStarted());
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"received service start request"});
  StopAndJoin();
}

TEST_F(ExecuteTest, InterrogateReportsTheCurrentStatusTwiceAPauseApartWithoutLogging) {
  StartExecute(true);
  ExpectStartedUp();
  size_t linesBefore = log_.Messages().size();

  ServiceStatus current{.state = kRunning, .acceptedControls = 5, .checkPoint = 7, .waitHint = 9};
  requests_.Send(ChangeRequest{.cmd = kControlInterrogate, .currentStatus = current});
  EXPECT_EQ(NextStatus(), current);
  EXPECT_EQ(NextStatus(), current);
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::steady_clock::duration>{100ms});
  EXPECT_EQ(log_.Messages().size(), linesBefore);

  StopAndJoin();
  EXPECT_TRUE(sink_->entries.empty());
}

class StopRequestTest : public ExecuteTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(StopRequestTest, StopsTheTaskWithAFiveSecondContext) {
  StartExecute(true);
  ExpectStartedUp();

  auto before = std::chrono::steady_clock::now();
  requests_.Send(ChangeRequest{.cmd = GetParam(), .currentStatus = kRunningStatus});
  EXPECT_EQ(NextStatus(), ServiceStatus{.state = kStopPending});
  EXPECT_EQ(NextStatus(), ServiceStatus{.state = kStopped});
  executor_.join();
  auto after = std::chrono::steady_clock::now();

  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, std::make_pair(false, uint32_t{0}));
  EXPECT_EQ(task_.stopCalls(), 1);
  std::optional<base::Context> ctx = task_.stopContext();
  ASSERT_TRUE(ctx.has_value());
  ASSERT_TRUE(ctx->Deadline().has_value());
  EXPECT_GE(*ctx->Deadline(), before + 5s);
  EXPECT_LE(*ctx->Deadline(), after + 5s);
  // The context is cancelled once the runner is done with it.
  ASSERT_TRUE(ctx->Err().has_value());
  EXPECT_EQ(ctx->Err()->message(), "context canceled");

  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{"received service start request",
                                                       "received service stop request"}));
  // Those two lines go to the file log only.
  EXPECT_TRUE(sink_->entries.empty());
}

INSTANTIATE_TEST_SUITE_P(StopAndShutdown, StopRequestTest,
                         ::testing::Values(kControlStop, kControlShutdown));

TEST_F(ExecuteTest, AFailedStopIsLoggedAndStoppedIsStillReported) {
  task_.stopResult = base::Error("directive server busy");
  StartExecute(true);
  ExpectStartedUp();
  StopAndJoin();

  EXPECT_EQ(log_.Count("failed to stop service: directive server busy"), 1);
  EXPECT_EQ(log_.Entries().back().at("level"), "error");
  EXPECT_EQ(sink_->entries, std::vector<std::string>{"error 1: failed to stop service: directive server busy"});
}

TEST_F(ExecuteTest, AFailedStartIsLoggedAndTheRunnerKeepsServing) {
  task_.startResult = base::Error("could not connect to agent");
  StartExecute(true);
  ExpectStartedUp();
  task_.Release();
  ASSERT_TRUE(log_.WaitFor("service unexpectedly quit without error"));

  // Still serving: an interrogation is answered and a stop ends the run.
  requests_.Send(ChangeRequest{.cmd = kControlInterrogate, .currentStatus = kRunningStatus});
  EXPECT_EQ(NextStatus(), kRunningStatus);
  EXPECT_EQ(NextStatus(), kRunningStatus);
  StopAndJoin();

  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 "received service start request",
                                 "failed service: could not connect to agent",
                                 "service unexpectedly quit without error",
                                 "received service stop request",
                             }));
  EXPECT_EQ(sink_->entries, (std::vector<std::string>{
                                "error 1: failed service: could not connect to agent",
                                "error 1: service unexpectedly quit without error",
                            }));
}

TEST_F(ExecuteTest, TheEndOfStartIsReportedOnce) {
  StartExecute(false);
  ExpectStartedUp();
  task_.Release();
  ASSERT_TRUE(log_.WaitFor("service unexpectedly quit without error"));

  for (int i = 0; i < 3; ++i) {
    requests_.Send(ChangeRequest{.cmd = kControlInterrogate, .currentStatus = kRunningStatus});
    EXPECT_EQ(NextStatus(), kRunningStatus);
    EXPECT_EQ(NextStatus(), kRunningStatus);
  }
  StopAndJoin();
  EXPECT_EQ(log_.Count("service unexpectedly quit without error"), 1);
  EXPECT_EQ(log_.Count("failed service: "), 0);
  EXPECT_TRUE(sink_->entries.empty());
}

TEST_F(ExecuteTest, AnUnknownControlIsLoggedWithItsCode) {
  StartExecute(true);
  ExpectStartedUp();
  requests_.Send(ChangeRequest{.cmd = 10, .currentStatus = kRunningStatus});
  ASSERT_TRUE(log_.WaitFor("unexpected control request #10"));
  StopAndJoin();

  EXPECT_EQ(log_.Entries().at(1).at("level"), "error");
  EXPECT_EQ(sink_->entries, std::vector<std::string>{"error 1: unexpected control request #10"});
}

TEST_F(ExecuteTest, NothingGoesToTheSinkWhenTheEventLogIsUnavailable) {
  task_.stopResult = base::Error("busy");
  StartExecute(false);
  ExpectStartedUp();
  requests_.Send(ChangeRequest{.cmd = 10, .currentStatus = kRunningStatus});
  ASSERT_TRUE(log_.WaitFor("unexpected control request #10"));
  StopAndJoin();

  EXPECT_EQ(log_.Count("failed to stop service: busy"), 1);
  EXPECT_TRUE(sink_->entries.empty());
}

}  // namespace
}  // namespace svcmgr
