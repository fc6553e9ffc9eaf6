/*
 * Checks the file-based subscription with a real session-events file in a test directory used as
 * the system root. The tests append to, rewrite or replace that file while the subscription's
 * thread reads it and offers the parsed lines to queue_, where the test receives them. The queue
 * holds back the next message until the current one is acknowledged, so a test must acknowledge or
 * drop a delivery before it can expect another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/config/testenv.h"
#include "platform/session_notifications.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
// Spent in full each time nothing arrives, so it is kept short.
constexpr milliseconds kQuiet{400};
// An upper limit only: a message that arrives sooner ends the wait.
constexpr milliseconds kPatience{30000};

class EventsFile : public ::testing::Test {
 protected:
  void Append(const std::string& text) {
    std::ofstream(root_.Path("session-events"), std::ios::app | std::ios::binary) << text << std::flush;
  }
  // The delivery is acknowledged when it goes out of scope on return, which lets the subscription
  // offer the next line. On a timeout the test is marked as failed but goes on with a default
  // message.
  SessionMessage Next() {
    auto delivery = queue_.Receive({}, kPatience);
    EXPECT_TRUE(delivery.has_value());
    return delivery ? delivery->message() : SessionMessage{};
  }

  config::TestDir root_;
  // Set before a test body subscribes, because the subscription builds its path from SysRoot() in
  // its constructor.
  common::config::ScopedEnv sysroot_{"DEDARU_SYSROOT", root_.path().string()};
  SessionMessageQueue queue_;
};

TEST_F(EventsFile, DeliversEachNewLineOnceInOrderAndWaitsForTheAcknowledgement) {
  Append("689 1 2\n17\n");  // history: written before the subscription
  auto subscription = SubscribeSessionNotifications(queue_);
  ASSERT_TRUE(subscription.ok()) << subscription.error().message();
  // The second line does not parse and is skipped, so these four lines give three messages.
  Append("689 1 3\nnonsense line\n17\n689 8 4\n");

  auto first = queue_.Receive({}, kPatience);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message().kind, 689u);
  EXPECT_EQ(first->message().first, 1u);
  EXPECT_EQ(first->message().second, 3);
  EXPECT_FALSE(queue_.Receive({}, kQuiet).has_value()) << "delivered before the acknowledgement";
  first->Acknowledge();

  SessionMessage second = Next();
  EXPECT_EQ(second.kind, 17u);
  SessionMessage third = Next();
  EXPECT_EQ(third.kind, 689u);
  EXPECT_EQ(third.first, 8u);
  EXPECT_EQ(third.second, 4);
  EXPECT_FALSE(queue_.Receive({}, kQuiet).has_value()) << "a line was delivered twice";
}

TEST_F(EventsFile, ALineUnfinishedAtTheStartIsDeliveredOnceFinished) {
  // The subscription starts after the last line end, at offset 3, so "689 8" is not counted as
  // history.
  Append("17\n689 8");
  auto subscription = SubscribeSessionNotifications(queue_);
  ASSERT_TRUE(subscription.ok());
  Append(" 5\n");
  SessionMessage message = Next();
  EXPECT_EQ(message.kind, 689u);
  EXPECT_EQ(message.first, 8u);
  EXPECT_EQ(message.second, 5);
  EXPECT_FALSE(queue_.Receive({}, kQuiet).has_value());
}

// After "17" was read, the file is rewritten in place or replaced by another file; each time the
// new content is read from its start, even where it begins like the old one.
TEST_F(EventsFile, ARewrittenOrReplacedFileIsReadFromItsNewStart) {
  auto subscription = SubscribeSessionNotifications(queue_);
  ASSERT_TRUE(subscription.ok());
  Append("17\n");
  EXPECT_EQ(Next().kind, 17u);

  // The read position is 3 and the bytes before it were "17\n"; they are now "689", which gives
  // the rewrite away although the file has grown.
  std::ofstream(root_.Path("session-events"), std::ios::trunc | std::ios::binary) << "689 1 7\n" << std::flush;
  SessionMessage rewritten = Next();
  EXPECT_EQ(rewritten.kind, 689u);
  EXPECT_EQ(rewritten.second, 7);

  // The first 8 bytes equal those already read, so only the changed file identity shows the
  // replacement, and second = 7 is delivered again.
  std::ofstream(root_.Path("session-events.new"), std::ios::binary) << "689 1 7\n689 8 9\n" << std::flush;
  std::filesystem::rename(root_.Path("session-events.new"), root_.Path("session-events"));
  EXPECT_EQ(Next().second, 7);
  EXPECT_EQ(Next().second, 9);

  // 16 bytes had been read; whether the next look finds 0 bytes or the 3 of "17\n", the file is
  // shorter and is read from 0.
  std::ofstream(root_.Path("session-events"), std::ios::trunc | std::ios::binary).flush();
  Append("17\n");
  EXPECT_EQ(Next().kind, 17u);
  EXPECT_FALSE(queue_.Receive({}, kQuiet).has_value());
}

TEST_F(EventsFile, WaitsForTheFileAndForTheEndOfAnUnfinishedLine) {
  auto subscription = SubscribeSessionNotifications(queue_);
  ASSERT_TRUE(subscription.ok());
  // Without a line end the read position stays at 0, so the next look reads the whole line "689 1
  // 4".
  Append("689 1");
  EXPECT_FALSE(queue_.Receive({}, kQuiet).has_value()) << "half a line was delivered";
  Append(" 4\n");
  SessionMessage message = Next();
  EXPECT_EQ(message.first, 1u);
  EXPECT_EQ(message.second, 4);
}

TEST_F(EventsFile, EndsWhenTheSubscriptionGoesAway) {
  auto subscription = SubscribeSessionNotifications(queue_);
  ASSERT_TRUE(subscription.ok());
  Append("17\n");
  auto held = queue_.Receive({}, kPatience);  // the subscription now waits for its acknowledgement
  ASSERT_TRUE(held.has_value());
  // The stop request makes the blocked Deliver return false, which ends the thread's loop so that
  // it can be joined.
  subscription->reset();  // must not hang on the unacknowledged message
  SUCCEED();
}

}  // namespace
}  // namespace platform
