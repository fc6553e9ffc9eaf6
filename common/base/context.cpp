#include "common/base/context.h"

#include <condition_variable>
#include <mutex>

namespace base {

struct Context::State {
  std::optional<Clock::time_point> deadline;
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
};

namespace {

Error CanceledError() { return Error("context canceled").WithKind(Context::kCanceled); }

Error DeadlineError() {
  return Error("context deadline exceeded").WithKind(Context::kDeadlineExceeded);
}

}  // namespace

Context::Context(std::optional<Clock::time_point> deadline) : state_(std::make_shared<State>()) {
  state_->deadline = deadline;
}

Context::Context() : Context(std::optional<Clock::time_point>()) {}

Context Context::WithDeadline(Clock::time_point deadline) { return Context(deadline); }

Context Context::WithTimeout(Clock::duration timeout) { return Context(Clock::now() + timeout); }

void Context::Cancel() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->canceled) return;
    // A context past its deadline has already ended with the deadline error and keeps it.
    if (state_->deadline && Clock::now() >= *state_->deadline) return;
    state_->canceled = true;
  }
  state_->cv.notify_all();
}

Status Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->canceled) return CanceledError();
  if (state_->deadline && Clock::now() >= *state_->deadline) return DeadlineError();
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  if (state_->deadline) {
    state_->cv.wait_until(lock, *state_->deadline, [this] { return state_->canceled; });
  } else {
    state_->cv.wait(lock, [this] { return state_->canceled; });
  }
}

bool Context::WaitFor(Clock::duration timeout) const {
  Clock::time_point until = Clock::now() + timeout;
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, until, [this] { return state_->canceled; });
  }
  return Done();
}

}  // namespace base
