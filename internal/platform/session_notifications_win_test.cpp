#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include "internal/platform/session_notifications.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

TEST(SessionNotificationWindow, DeliversWindowMessagesOneAtATime) {
  SessionMessageQueue queue;
  auto subscription = SubscribeSessionNotifications(queue);
  ASSERT_TRUE(subscription.ok()) << subscription.error().message();
  HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"DEDAruSessionNotifications", nullptr);
  ASSERT_NE(window, nullptr);

  ASSERT_TRUE(::PostMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 7));
  ASSERT_TRUE(::PostMessageW(window, WM_QUERYENDSESSION, 0, 0));
  ASSERT_TRUE(::PostMessageW(window, WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 9));
  ASSERT_TRUE(::PostMessageW(window, WM_TIMER, 1, 0));  // not a session notification

  auto first = queue.Receive({}, milliseconds(30000));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message().kind, kSessionChangeMessage);
  EXPECT_EQ(first->message().first, kSessionUnlockEvent);
  EXPECT_EQ(first->message().second, 7);
  EXPECT_FALSE(queue.Receive({}, milliseconds(300)).has_value()) << "delivered before the acknowledgement";
  first->Acknowledge();

  auto second = queue.Receive({}, milliseconds(30000));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->message().kind, kQueryEndSessionMessage);
  second->Acknowledge();

  auto third = queue.Receive({}, milliseconds(30000));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->message().first, kConsoleConnectEvent);
  EXPECT_EQ(third->message().second, 9);
  third->Acknowledge();
  EXPECT_FALSE(queue.Receive({}, milliseconds(300)).has_value());

  subscription->reset();
  EXPECT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, L"DEDAruSessionNotifications", nullptr), nullptr);
}

}  // namespace
}  // namespace platform
