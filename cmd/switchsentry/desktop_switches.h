// The source of input-desktop switches. On Windows a win-event hook for
// EVENT_SYSTEM_DESKTOPSWITCH; on POSIX, which has no input desktops, each SIGUSR1 stands for one
// switch.
#pragma once

#include <memory>

namespace switchsentry {

class DesktopSwitchWatcher {
 public:
  // Called once per switch, on the thread that runs Run().
  using Handler = void (*)();

  // Starts watching and reports each switch to `on_switch` while Run() waits. Never fails: a
  // watcher that could not be set up waits in Run() without ever reporting.
  static std::unique_ptr<DesktopSwitchWatcher> Start(Handler on_switch);

  // Stops watching (Windows: removes the hook).
  virtual ~DesktopSwitchWatcher() = default;

  // Waits for switches and reports them, forever; must run on the thread that called Start.
  [[noreturn]] virtual void Run() = 0;
};

}  // namespace switchsentry
