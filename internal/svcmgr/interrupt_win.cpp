#include <windows.h>

#include <mutex>

#include "platform/win/win_error.h"
#include "internal/svcmgr/interrupt.h"

namespace svcmgr {

namespace {

std::mutex activeMu;
// The function of the live watch; empty when none.
std::function<void()> active;

// Runs on a thread that the system starts for each console control event.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(activeMu);
  if (!active) return FALSE;
  active();
  return TRUE;
}

class ConsoleWatch : public InterruptWatch {
 public:
  ~ConsoleWatch() override {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    std::lock_guard lock(activeMu);
    active = nullptr;
  }
};

}  // namespace

base::Result<std::unique_ptr<InterruptWatch>> WatchInterrupts(std::function<void()> onInterrupt) {
  {
    std::lock_guard lock(activeMu);
    active = std::move(onInterrupt);
  }
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    base::Error err = platform::WinError(::GetLastError());
    std::lock_guard lock(activeMu);
    active = nullptr;
    return err;
  }
  return std::unique_ptr<InterruptWatch>(std::make_unique<ConsoleWatch>());
}

}  // namespace svcmgr
