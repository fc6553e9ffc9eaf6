// A first-in first-out queue between threads that its writer closes when done, in the manner of a
// Go channel. Channels made with one ChannelGroup share a lock and a wake-up, so a reader can wait
// for whichever of them has something first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace svcmgr {

struct ChannelGroup {
  std::mutex mu;
  std::condition_variable cv;
};

template <typename T>
class Channel {
 public:
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  explicit Channel(size_t capacity = kUnbounded,
                   std::shared_ptr<ChannelGroup> group = std::make_shared<ChannelGroup>())
      : capacity_(capacity), group_(std::move(group)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::shared_ptr<ChannelGroup>& group() const { return group_; }

  // Appends `value`, waiting while the channel is full. False, and `value` dropped, when the
  // channel is closed.
  bool Send(T value) {
    {
      std::unique_lock lock(group_->mu);
      group_->cv.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    group_->cv.notify_all();
    return true;
  }

  // Marks the end of the values; readers still get the values already in the channel.
  void Close() {
    {
      std::lock_guard lock(group_->mu);
      closed_ = true;
    }
    group_->cv.notify_all();
  }

  // The next value, waiting for one; nullopt once the channel is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lock(group_->mu);
    group_->cv.wait(lock, [this] { return ReadyLocked(); });
    return TakeLocked();
  }

  // Like Receive, but gives up after `timeout` and then returns nullopt.
  template <typename Rep, typename Period>
  std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(group_->mu);
    if (!group_->cv.wait_for(lock, timeout, [this] { return ReadyLocked(); })) return std::nullopt;
    return TakeLocked();
  }

  // For readers waiting on several channels of the group, with the group's lock held: whether
  // Receive would return at once, and the value it would return (nullopt: closed and empty).
  bool ReadyLocked() const { return !items_.empty() || closed_; }
  std::optional<T> TakeLocked() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    group_->cv.notify_all();
    return value;
  }

 private:
  const size_t capacity_;
  std::shared_ptr<ChannelGroup> group_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace svcmgr
