/*
 * Checks the handover between a delivering and a receiving thread in SessionMessageQueue, without
 * any platform source behind it. Deliver blocks until its message is acknowledged or its stop
 * token fires, and Receive waits for a message, a stop or a timeout. The tests run the blocking
 * side on a second thread and watch from outside when it returns. Queues are declared before the
 * threads that use them, so the threads are joined before the queue is destroyed.
 */
#include "platform/session_notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kQuiet{300};      // long enough to see a message that should not come
constexpr milliseconds kPatience{30000};  // generous wait for one that should

TEST(SessionMessageQueue, HandsOverInOrderAndHoldsTheNextUntilAcknowledged) {
  SessionMessageQueue queue;
  std::atomic<int> delivered{0};
  // If an assertion leaves the test early, the jthread's destructor requests a stop, which frees a
  // blocked Deliver before the join.
  std::jthread deliverer([&](std::stop_token stop) {
    for (int i = 1; i <= 3; ++i) {
      if (!queue.Deliver({689, 1, i}, stop)) return;
      // Stored only after Deliver has returned, so the value stays 0 while the first message is
      // unacknowledged.
      delivered = i;
    }
  });

  auto first = queue.Receive({}, kPatience);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message().kind, 689u);
  EXPECT_EQ(first->message().second, 1);
  EXPECT_FALSE(queue.Receive({}, kQuiet).has_value()) << "second message came before the acknowledgement";
  EXPECT_EQ(delivered.load(), 0);
  first->Acknowledge();

  for (int want = 2; want <= 3; ++want) {
    auto next = queue.Receive({}, kPatience);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->message().second, want);
  }  // each delivery acknowledges when it goes out of scope
  // The last acknowledgement only allows Deliver to return; the join makes sure that 3 has been
  // stored before it is read.
  deliverer.join();
  EXPECT_EQ(delivered.load(), 3);
}

TEST(SessionMessageQueue, StopEndsBothSidesAndWithdrawsAnUntakenMessage) {
  SessionMessageQueue queue;
  std::stop_source receiver_stop;
  // No timeout is given, so only the stop request can end this wait.
  std::jthread receiver([&] { EXPECT_FALSE(queue.Receive(receiver_stop.get_token()).has_value()); });
  receiver_stop.request_stop();
  receiver.join();

  std::stop_source deliverer_stop;
  // Starts as true so that the false checked below must come from Deliver.
  std::atomic<bool> result{true};
  std::jthread deliverer([&] { result = queue.Deliver({17, 0, 0}, deliverer_stop.get_token()); });
  deliverer_stop.request_stop();
  deliverer.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(queue.Receive({}, milliseconds(50)).has_value()) << "a withdrawn message was received";
}

TEST(SessionMessageQueue, AReceiverToldToStopTakesNoOfferedMessage) {
  SessionMessageQueue queue;
  std::stop_source stopped;
  stopped.request_stop();
  std::jthread deliverer([&](std::stop_token stop) { queue.Deliver({17, 0, 0}, stop); });
  // The moment the other thread makes its offer is unknown, so the stopped receiver tries again
  // and again for the whole quiet period.
  for (auto until = std::chrono::steady_clock::now() + kQuiet; std::chrono::steady_clock::now() < until;) {
    ASSERT_FALSE(queue.Receive(stopped.get_token()).has_value());
  }
  // Shows that the loop above really had a message to refuse. The temporary delivery acknowledges
  // it, so the deliverer can finish.
  EXPECT_TRUE(queue.Receive({}, kPatience).has_value()) << "the message was never offered";
}

TEST(SessionMessageQueue, LateAcknowledgementOfAWithdrawnMessageReleasesNothing) {
  SessionMessageQueue queue;
  std::stop_source first_stop;
  std::jthread deliverer([&] { queue.Deliver({689, 8, 1}, first_stop.get_token()); });
  auto taken = queue.Receive({}, kPatience);
  ASSERT_TRUE(taken.has_value());
  first_stop.request_stop();
  // Once joined, the first Deliver has returned and its message is withdrawn, while `taken` still
  // refers to it.
  deliverer.join();

  std::atomic<bool> second_done{false};
  std::jthread second([&](std::stop_token stop) {
    queue.Deliver({689, 1, 2}, stop);
    second_done = true;
  });
  auto next = queue.Receive({}, kPatience);
  ASSERT_TRUE(next.has_value());
  taken->Acknowledge();  // belongs to the withdrawn message
  // The wait also gives the second Deliver time to return, should the stale acknowledgement have
  // released it; the next check would then fail.
  EXPECT_FALSE(queue.Receive({}, kQuiet).has_value());
  EXPECT_FALSE(second_done.load());
  next->Acknowledge();
  second.join();
  EXPECT_TRUE(second_done.load());
}

}  // namespace
}  // namespace platform
