#include <pthread.h>

#include <csignal>

#include "cmd/switchsentry/desktop_switches.h"

namespace switchsentry {
namespace {

// SIGUSR1 stays blocked and is taken with sigwait on the loop's thread, so the handler runs there
// and never inside a signal handler. Signals that arrive while one is being reported merge into
// one, as pending signals do.
class SignalWatcher final : public DesktopSwitchWatcher {
 public:
  explicit SignalWatcher(Handler on_switch) : on_switch_(on_switch) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }

  [[noreturn]] void Run() override {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals_, &signal) == 0) on_switch_();
    }
  }

 private:
  Handler on_switch_;
  sigset_t signals_;
};

}  // namespace

std::unique_ptr<DesktopSwitchWatcher> DesktopSwitchWatcher::Start(Handler on_switch) {
  return std::make_unique<SignalWatcher>(on_switch);
}

}  // namespace switchsentry
