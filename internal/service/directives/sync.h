// Small synchronisation pieces of the directive server.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "common/base/context.h"
#include "common/base/error.h"

namespace directives {

// How late a wait bounded by a context without deadline notices that the context was cancelled.
inline constexpr std::chrono::milliseconds kContextCheckInterval{20};

// Counts running tasks; Wait returns once the count is zero.
class WaitGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }
  // Waits until the count is zero or `ctx` has ended; true when the count is zero.
  bool Wait(const base::Context& ctx) {
    std::unique_lock lock(mu_);
    while (count_ != 0) {
      if (ctx.Done()) return false;
      auto until = base::Context::Clock::now() + kContextCheckInterval;
      if (auto deadline = ctx.Deadline()) until = std::min(until, *deadline);
      zero_.wait_until(lock, until);
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

// An unbuffered queue of errors: Send waits until Receive has taken the error.
class ErrorHandoff {
 public:
  // Hands `err` over; false, with the error withdrawn, when `stop` is requested first.
  bool Send(const base::Error& err, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!changed_.wait(lock, stop, [&] { return !slot_.has_value(); })) return false;
    slot_ = err;
    const unsigned long ticket = ++sent_;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    slot_.reset();
    changed_.notify_all();
    return false;
  }

  // The next error handed over; nullopt once `stop` is requested.
  std::optional<base::Error> Receive(std::stop_token stop) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, stop, [&] { return slot_.has_value(); });
    if (stop.stop_requested()) return std::nullopt;
    std::optional<base::Error> err = std::move(slot_);
    slot_.reset();
    ++taken_;
    changed_.notify_all();
    return err;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::optional<base::Error> slot_;
  unsigned long sent_ = 0;
  unsigned long taken_ = 0;
};

}  // namespace directives
