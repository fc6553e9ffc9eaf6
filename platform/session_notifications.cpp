/*
 * Hands messages from a deliverer to a receiver through a single slot guarded by one mutex.
 * Deliver fills the slot and blocks; Receive marks the message taken and returns a
 * SessionDelivery; acknowledging or destroying that wakes the deliverer, which clears the slot.
 * The slot is shared by pointer, so a delivery may outlive the queue.
 */
#include <condition_variable>
#include <mutex>

#include "platform/session_notifications.h"

namespace platform {

// The one slot between deliverer and receiver. `sequence` numbers the offered messages so that a
// late acknowledgement of a withdrawn delivery cannot release a newer one.
struct SessionDelivery::Shared {
  std::mutex mutex;
  // Serves both directions, hence notify_all; the _any form is the one whose waits accept a stop
  // token.
  std::condition_variable_any changed;
  std::optional<SessionMessage> offered;
  uint64_t sequence = 0;
  bool taken = false;
  bool acknowledged = false;
};

SessionDelivery::SessionDelivery(std::shared_ptr<Shared> shared, uint64_t sequence, SessionMessage message)
    : shared_(std::move(shared)), sequence_(sequence), message_(message) {}

// The source is left with a null pointer, so its destructor acknowledges nothing.
SessionDelivery::SessionDelivery(SessionDelivery&& other) noexcept
    : shared_(std::move(other.shared_)), sequence_(other.sequence_), message_(other.message_) {}

SessionDelivery& SessionDelivery::operator=(SessionDelivery&& other) noexcept {
  if (this != &other) {
    // The delivery being replaced is acknowledged first, or its deliverer would go on waiting.
    Acknowledge();
    shared_ = std::move(other.shared_);
    sequence_ = other.sequence_;
    message_ = other.message_;
  }
  return *this;
}

SessionDelivery::~SessionDelivery() { Acknowledge(); }

void SessionDelivery::Acknowledge() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    // If delivery 1 is withdrawn and 2 has been taken, a late acknowledgement of 1 finds sequence
    // 2 and changes nothing.
    if (shared_->sequence == sequence_ && shared_->taken) shared_->acknowledged = true;
  }
  shared_->changed.notify_all();
  shared_.reset();
}

SessionMessageQueue::SessionMessageQueue() : shared_(std::make_shared<SessionDelivery::Shared>()) {}

std::optional<SessionDelivery> SessionMessageQueue::Receive(std::stop_token stop,
                                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  auto ready = [&] { return shared_->offered.has_value() && !shared_->taken; };
  // The maximum means no limit and gets an untimed wait, since adding it to the current time would
  // overflow.
  bool got = timeout == std::chrono::milliseconds::max()
                 ? shared_->changed.wait(lock, stop, ready)
                 : shared_->changed.wait_for(lock, stop, timeout, ready);
  // A receiver told to stop takes nothing, even a message offered while it was waking up.
  if (!got || stop.stop_requested()) return std::nullopt;
  shared_->taken = true;
  return SessionDelivery(shared_, shared_->sequence, *shared_->offered);
}

bool SessionMessageQueue::Deliver(const SessionMessage& message, std::stop_token stop) {
  std::unique_lock lock(shared_->mutex);
  shared_->offered = message;
  ++shared_->sequence;
  shared_->taken = false;
  shared_->acknowledged = false;
  shared_->changed.notify_all();
  // Gives the condition's final value, so a message acknowledged just as stop is requested still
  // counts as delivered.
  bool acknowledged = shared_->changed.wait(lock, stop, [&] { return shared_->acknowledged; });
  shared_->offered.reset();
  shared_->taken = false;
  return acknowledged;
}

}  // namespace platform
