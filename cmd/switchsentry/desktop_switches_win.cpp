#include <windows.h>

#include <chrono>

#include "cmd/switchsentry/desktop_switches.h"
#include "platform/win/system_dll.h"

namespace switchsentry {
namespace {

// Out of context (the events come to this thread's message loop), skipping the events that this
// process causes itself.
constexpr DWORD kHookFlags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;

// GetMessageW fails only on invalid arguments; should it fail anyway, the loop retries after this
// pause rather than spinning.
constexpr std::chrono::milliseconds kPauseAfterFailedGet{100};

platform::SystemDll user32(L"user32.dll");
platform::SystemDllFunction<decltype(::SetWinEventHook)> set_win_event_hook(user32, "SetWinEventHook");
platform::SystemDllFunction<decltype(::UnhookWinEvent)> unhook_win_event(user32, "UnhookWinEvent");
platform::SystemDllFunction<decltype(::GetMessageW)> get_message(user32, "GetMessageW");
platform::SystemDllFunction<decltype(::TranslateMessage)> translate_message(user32, "TranslateMessage");
platform::SystemDllFunction<decltype(::DispatchMessageW)> dispatch_message(user32, "DispatchMessageW");

// The hook callback has no context argument; there is one watcher per process.
DesktopSwitchWatcher::Handler on_switch = nullptr;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) { on_switch(); }

class HookWatcher final : public DesktopSwitchWatcher {
 public:
  HookWatcher() {
    // A failed hook is not examined: the loop then simply never reports.
    if (auto set_hook = set_win_event_hook.Get()) {
      hook_ = set_hook(EVENT_SYSTEM_DESKTOPSWITCH, EVENT_SYSTEM_DESKTOPSWITCH, nullptr, &OnWinEvent,
                       0, 0, kHookFlags);
    }
  }

  ~HookWatcher() override {
    if (auto unhook = unhook_win_event.Get()) unhook(hook_);
  }

  // A quit message (GetMessageW returns 0) does not end the loop; nothing but the end of the
  // process does.
  [[noreturn]] void Run() override {
    for (;;) {
      MSG msg{};
      auto get = get_message.Get();
      BOOL got = get != nullptr ? get(&msg, nullptr, 0, 0) : -1;
      if (got == -1) {
        ::Sleep(static_cast<DWORD>(kPauseAfterFailedGet.count()));
        continue;
      }
      if (got == 0) continue;
      if (auto translate = translate_message.Get()) translate(&msg);
      if (auto dispatch = dispatch_message.Get()) dispatch(&msg);
    }
  }

 private:
  HWINEVENTHOOK hook_ = nullptr;
};

}  // namespace

std::unique_ptr<DesktopSwitchWatcher> DesktopSwitchWatcher::Start(Handler handler) {
  on_switch = handler;
  return std::make_unique<HookWatcher>();
}

}  // namespace switchsentry
