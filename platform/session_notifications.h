// Windows session notifications for all sessions, handed over one at a time: the next message is
// delivered only after the receiver has acknowledged the one before. On Windows a hidden top-level
// window of its own thread registered with WTSRegisterSessionNotification (NOTIFY_FOR_ALL_SESSIONS),
// which also receives the query to end the session (WM_QUERYENDSESSION); on the simulated host the
// lines of $DEDARU_SYSROOT/session-events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "common/base/error.h"

namespace platform {

inline constexpr uint32_t kQueryEndSessionMessage = 17;   // WM_QUERYENDSESSION: log off or shut down
inline constexpr uint32_t kSessionChangeMessage = 689;    // WM_WTSSESSION_CHANGE
inline constexpr uint64_t kConsoleConnectEvent = 1;       // WTS_CONSOLE_CONNECT
inline constexpr uint64_t kSessionUnlockEvent = 8;        // WTS_SESSION_UNLOCK

// One notification as the window received it.
struct SessionMessage {
  uint32_t kind = 0;    // the window message number
  uint64_t first = 0;   // its first parameter (wParam): for a session change, the event code
  int64_t second = 0;   // its second parameter (lParam): for a session change, the session id
};

class SessionMessageQueue;

// A message handed to the receiver. Acknowledge() releases the deliverer, which then goes on with
// the next notification; destroying an unacknowledged delivery acknowledges it.
class SessionDelivery {
 public:
  SessionDelivery(SessionDelivery&& other) noexcept;
  SessionDelivery& operator=(SessionDelivery&& other) noexcept;
  SessionDelivery(const SessionDelivery&) = delete;
  SessionDelivery& operator=(const SessionDelivery&) = delete;
  ~SessionDelivery();

  const SessionMessage& message() const { return message_; }
  // Releases the acknowledgement; later calls do nothing.
  void Acknowledge();

 private:
  friend class SessionMessageQueue;
  struct Shared;
  SessionDelivery(std::shared_ptr<Shared> shared, uint64_t sequence, SessionMessage message);

  std::shared_ptr<Shared> shared_;
  uint64_t sequence_ = 0;
  SessionMessage message_;
};

// An unbuffered hand-over of messages from one deliverer to one receiver. Thread-safe.
class SessionMessageQueue {
 public:
  SessionMessageQueue();

  // Receiver: waits for the next message. nullopt when `stop` is requested or `timeout` passes.
  std::optional<SessionDelivery> Receive(std::stop_token stop,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

  // Deliverer: offers `message` and waits until a receiver has taken and acknowledged it. Returns
  // false when `stop` is requested first; a message nobody has taken yet is then withdrawn.
  bool Deliver(const SessionMessage& message, std::stop_token stop);

 private:
  std::shared_ptr<SessionDelivery::Shared> shared_;
};

// A running subscription: delivers the notifications to the queue until it is destroyed.
class SessionSubscription {
 public:
  virtual ~SessionSubscription() = default;
};

// Subscribes `queue`, which must outlive the subscription, to the session notifications. An error
// when the platform's notifications cannot be set up.
base::Result<std::unique_ptr<SessionSubscription>> SubscribeSessionNotifications(SessionMessageQueue& queue);

}  // namespace platform
