#include "internal/utility/reconnect.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace utility {

bool IsClientReconnected(grpc::ChannelInterface& conn, std::chrono::nanoseconds period,
                         std::chrono::nanoseconds limit, std::stop_token stop,
                         std::chrono::nanoseconds pause) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point expiry = Clock::now() + limit;
  Clock::time_point next_tick = Clock::now() + period;
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  for (;;) {
    // Nothing notifies `woken` but a stop request; the wait ends at the earlier of the next tick
    // and the expiry.
    Clock::time_point until = std::min(next_tick, expiry);
    woken.wait_until(lock, stop, until, [] { return false; });
    if (stop.stop_requested()) return false;
    if (Clock::now() >= expiry) return false;
    if (Clock::now() < next_tick) continue;
    next_tick += period;
    // Like a ticker, drop the ticks that a slow check let pass.
    if (next_tick < Clock::now()) next_tick = Clock::now() + period;
    conn.GetState(/*try_to_connect=*/true);
    std::this_thread::sleep_for(pause);
    if (conn.GetState(false) == GRPC_CHANNEL_READY) return true;
  }
}

}  // namespace utility
