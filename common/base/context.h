// A deadline and a cancellation signal for an operation that may have to give up: all copies of
// one Context share its state, so a caller can cancel what it handed out. Ends at most once,
// either with "context deadline exceeded" or with "context canceled".
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context without a deadline; it ends only when cancelled.
  static Context Background();
  // A context that ends at `deadline` unless cancelled before.
  static Context WithDeadline(Clock::time_point deadline);
  // A context that ends `timeout` from now unless cancelled before.
  static Context WithTimeout(Clock::duration timeout);

  // Ends the context with "context canceled"; no effect once it has ended.
  void Cancel() const;

  // Empty while the context lives; afterwards the error it ended with ("context canceled" with
  // kind kCanceled, or "context deadline exceeded" with kind kDeadlineExceeded).
  Status Err() const;
  bool Done() const { return Err().has_value(); }

  // The deadline, if the context has one.
  std::optional<Clock::time_point> Deadline() const;

  // Waits until the context has ended (forever for a Background context never cancelled).
  void Wait() const;
  // Waits at most `timeout`; true when the context has ended.
  bool WaitFor(Clock::duration timeout) const;

  static constexpr const char* kCanceled = "context-canceled";
  static constexpr const char* kDeadlineExceeded = "context-deadline-exceeded";

 private:
  struct State;
  explicit Context(std::optional<Clock::time_point> deadline);

  std::shared_ptr<State> state_;
};

}  // namespace base
