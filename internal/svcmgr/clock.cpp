#include "internal/svcmgr/clock.h"

#include <thread>

namespace svcmgr {

Clock RealClock() {
  return Clock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); },
  };
}

}  // namespace svcmgr
