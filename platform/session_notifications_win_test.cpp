/*
 * Checks the hidden notification window from outside, by posting or broadcasting real window
 * messages and receiving them from the queue. The window is looked up by its class name, which
 * must match the one the subscription registers. Comparing the results with the platform's own
 * constants also ties those to the values in the Windows headers. The window's thread stays
 * blocked until a delivery is acknowledged, which decides the order of the steps in both tests.
 */
#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <future>

#include "platform/session_notifications.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// This process's notification window, or null.
HWND OwnNotificationWindow() {
  // Other processes may have a window of the same class, so the search goes on from each match
  // until the owner is this process.
  for (HWND window = ::FindWindowExW(nullptr, nullptr, L"DEDAruSessionNotifications", nullptr); window != nullptr;
       window = ::FindWindowExW(nullptr, window, L"DEDAruSessionNotifications", nullptr)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId()) return window;
  }
  return nullptr;
}

TEST(SessionNotificationWindow, DeliversWindowMessagesOneAtATime) {
  SessionMessageQueue queue;
  auto subscription = SubscribeSessionNotifications(queue);
  ASSERT_TRUE(subscription.ok()) << subscription.error().message();
  // Can be looked up at once, since subscribing returns only after the window has been created.
  HWND window = OwnNotificationWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));

  // Posting returns without waiting for the window, so all four messages can be queued before the
  // first is received. The 7 is the lparam and arrives as `second`.
  ASSERT_TRUE(::PostMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 7));
  ASSERT_TRUE(::PostMessageW(window, WM_QUERYENDSESSION, 0, 0));
  ASSERT_TRUE(::PostMessageW(window, WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 9));
  // Falls through to the default window procedure, so no fourth message may reach the queue.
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

  // Joins the window's thread, which destroys the window before it ends, so the lookup after it
  // finds nothing.
  subscription->reset();
  EXPECT_EQ(OwnNotificationWindow(), nullptr);
}

// The system asks every top-level window whether the session may end; a window that only receives
// messages addressed to it would never hear of a log-off or shut-down.
TEST(SessionNotificationWindow, ReceivesTheQueryToEndTheSessionSentToAllWindows) {
  SessionMessageQueue queue;
  auto subscription = SubscribeSessionNotifications(queue);
  ASSERT_TRUE(subscription.ok()) << subscription.error().message();

  // Sent from another thread because the call waits for the window's answer, and the window
  // answers only after the acknowledgement given below.
  auto broadcast = std::async(std::launch::async, [] {
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(HWND_BROADCAST, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                 30000, &answer);
  });
  auto query = queue.Receive({}, milliseconds(30000));
  ASSERT_TRUE(query.has_value()) << "the query to end the session did not arrive";
  EXPECT_EQ(query->message().kind, kQueryEndSessionMessage);
  // The lparam of the query carries the reason for the end of the session.
  EXPECT_EQ(query->message().second, static_cast<int64_t>(ENDSESSION_LOGOFF));
  // Must come before broadcast.get(), or the window's thread would still be blocked in the
  // delivery while this thread waits for the broadcast.
  query->Acknowledge();
  // Zero would mean that the send failed or timed out.
  EXPECT_NE(broadcast.get(), 0);
}

}  // namespace
}  // namespace platform
