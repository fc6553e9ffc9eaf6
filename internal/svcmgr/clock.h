// Time as the service host reads and spends it; tests replace both.
#pragma once

#include <chrono>
#include <functional>

namespace svcmgr {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};

// The steady clock and std::this_thread::sleep_for.
Clock RealClock();

// The intervals of the service host.
struct Timing {
  // How long a control command waits for the wanted state, and how often it looks.
  std::chrono::steady_clock::duration controlDeadline = std::chrono::seconds(10);
  std::chrono::steady_clock::duration controlPoll = std::chrono::milliseconds(300);
  // The pause between the two status reports answering an interrogation.
  std::chrono::steady_clock::duration interrogatePause = std::chrono::milliseconds(100);
  // The time the task's Stop is granted.
  std::chrono::steady_clock::duration stopTimeout = std::chrono::seconds(5);
};

}  // namespace svcmgr
