// Starts and ends of sessions delivered at the same time run one after the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <thread>

#include "services/workflow_test_support.h"

namespace services::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::_;
using ::testing::Invoke;

// Holds a start inside one of its doubles while an end arrives on another thread. The three flags,
// guarded by gate_mu_ and signalled through gate_, only ever go from false to true, so a fixture
// serves one such meeting.
class SerialisedWorkflows : public WorkflowTest {
 protected:
  // Called by a double inside the start: holds it until the end directive has been handed to the
  // end workflow, and then until that has returned or 300 ms have passed, which is time enough
  // for an end that nothing holds back.
  void HoldStartUntilTheEndCame() {
    std::unique_lock lock(gate_mu_);
    start_held_ = true;
    gate_.notify_all();
    // This wait has no time limit and relies on DeliverEnd being called, otherwise the start
    // hangs.
    gate_.wait(lock, [this] { return end_delivered_; });
    // This wait must have a limit: if the end correctly waits for the start, it can't return while
    // the start is held here, and the two would block each other for good.
    gate_.wait_for(lock, 300ms, [this] { return end_returned_; });
  }

  void WaitUntilTheStartIsHeld() {
    std::unique_lock lock(gate_mu_);
    gate_.wait(lock, [this] { return start_held_; });
  }

  // Sets end_delivered_ before the call, as the call may block until the start is done. The lock
  // is released in between, because the held start needs gate_mu_ to wake up and go on.
  base::Status DeliverEnd(const std::string& id) {
    {
      std::lock_guard lock(gate_mu_);
      end_delivered_ = true;
    }
    gate_.notify_all();
    base::Status err = masters_->EndSessionMaster(Ctx(), EndOf(id));
    {
      std::lock_guard lock(gate_mu_);
      end_returned_ = true;
    }
    gate_.notify_all();
    return err;
  }

  std::mutex gate_mu_;
  std::condition_variable gate_;
  bool start_held_ = false;
  bool end_delivered_ = false;
  bool end_returned_ = false;
};

// Where the start waits for the end directive.
struct HoldPoint {
  std::string name;
  bool in_join;  // else in the user choice, between force connect and the session config
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const HoldPoint& p, std::ostream* os) { *os << p.name; }

class EndDuringStart : public SerialisedWorkflows, public ::testing::WithParamInterface<HoldPoint> {};

TEST_P(EndDuringStart, EndsTheSessionOnceTheStartIsDone) {
  if (GetParam().in_join) {
    ON_CALL(*api_, JoinSession(_)).WillByDefault(Invoke([this](const std::string& id) -> base::Status {
      HoldStartUntilTheEndCame();
      // Noted after the hold, so the event log shows the join at the time it completes.
      Note("join " + id);
      return std::nullopt;
    }));
  } else {
    ON_CALL(*monitor_, GetLoggedInUsers()).WillByDefault(Invoke([this] {
      HoldStartUntilTheEndCame();
      return base::Result<std::vector<User>>(std::vector<User>{{1, true}});
    }));
  }

  auto masters = Masters();
  // Both results begin as errors, so a workflow that never ran can't pass for a success.
  base::Status start_err = base::Error("not run");
  base::Status end_err = base::Error("not run");
  std::thread start([&] { start_err = masters->UpdateSessionMaster(Ctx(), Session("s-1")); });
  // The end may be sent only once the start is known to be inside its double; otherwise it could
  // run first and find no session to end.
  WaitUntilTheStartIsHeld();
  std::thread end([&] { end_err = DeliverEnd("s-1"); });
  start.join();
  end.join();

  EXPECT_EQ(start_err, std::nullopt);
  EXPECT_EQ(end_err, std::nullopt);
  EXPECT_FALSE(Logged("Active manual session detected")) << "the end was dropped";
  EXPECT_TRUE(Logged("kill rur"));
  std::vector<std::string> events = Events();
  auto launch = std::find(events.begin(), events.end(), "launch 1");
  ASSERT_NE(launch, events.end());
  // The search begins at the launch, so a kill noted before it does not count.
  EXPECT_NE(std::find(launch, events.end(), "kill"), events.end()) << "the app was not ended after its launch";
  EXPECT_EQ(CurrentState(), (State{"", 1, ""}));
}

INSTANTIATE_TEST_SUITE_P(HoldPoints, EndDuringStart,
                         ::testing::Values(HoldPoint{"InTheUserChoice", false}, HoldPoint{"InTheJoin", true}),
                         [](const ::testing::TestParamInfo<HoldPoint>& info) { return info.param.name; });

TEST_F(SerialisedWorkflows, RunExclusiveHoldsBackAStart) {
  auto masters = Masters();
  // Set from the start's thread as soon as it asks for the executable, which serves as the sign
  // that the start is running.
  std::atomic<bool> start_began = false;
  ON_CALL(*launcher_, DoesExeExist()).WillByDefault(Invoke([&] {
    start_began = true;
    return true;
  }));
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;

  std::thread exclusive([&] {
    masters->RunExclusive([&] {
      std::unique_lock lock(mu);
      inside = true;
      cv.notify_all();
      // Keeps the exclusive section open until the test lets go. The wait gives up mu, so the main
      // thread can take it to set release.
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock lock(mu);
    // Without this wait the start could get in before the exclusive section and the test would
    // prove nothing.
    cv.wait(lock, [&] { return inside; });
  }
  base::Status start_err = base::Error("not run");
  std::thread start([&] { start_err = masters->UpdateSessionMaster(Ctx(), Session("s-1")); });
  // Gives a start that nothing holds back time to reach the double. A shorter sleep could let a
  // missing exclusion go unnoticed.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(start_began) << "the start ran beside the exclusive change";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  exclusive.join();
  start.join();
  EXPECT_TRUE(start_began);
  EXPECT_EQ(start_err, std::nullopt);
}

// Every order in which the three can run one after the other leaves one of these states.
bool SerialOutcome(const State& s) {
  // The session id and the launch token must come from the same start. A mix such as "s-1" with
  // "launch-token-s-2" matches none of the three and reveals interleaved workflows.
  return s == State{"s-1", 1, "launch-token-s-1"} || s == State{"s-2", 1, "launch-token-s-2"} ||
         s == State{"", 1, ""};
}

TEST_F(SerialisedWorkflows, AStartAnEndAndASecondStartAtOnce) {
  // One round may happen to run in a harmless order, so the race is repeated.
  constexpr int kRounds = 30;
  auto masters = Masters();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResetState();
    // Releases the three threads together once all have arrived. A latch can't be reused, so each
    // round makes its own.
    std::latch go(3);
    base::Status first = base::Error("not run"), end = base::Error("not run"), second = base::Error("not run");
    std::thread a([&] {
      go.arrive_and_wait();
      first = masters->UpdateSessionMaster(Ctx(), Session("s-1"));
    });
    std::thread b([&] {
      go.arrive_and_wait();
      end = masters->EndSessionMaster(Ctx(), EndOf("s-1"));
    });
    std::thread c([&] {
      go.arrive_and_wait();
      second = masters->UpdateSessionMaster(Ctx(), Session("s-2"));
    });
    a.join();
    b.join();
    c.join();
    // All three calls must succeed whatever the order, also an end that comes before its start or
    // a start that meets another session.
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(end, std::nullopt);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_TRUE(SerialOutcome(CurrentState())) << CurrentState();
  }
}

}  // namespace
}  // namespace services::testing
