#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "platform/win/wide.h"
#include "internal/service/system/launch_probe.h"

namespace winsystem::probe {

StartInfo ReadStartInfo(int, char**) {
  StartInfo info;
  wchar_t self[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  info.self_path = platform::WideToUtf8(std::wstring_view(self, length));
  info.pid = ::GetCurrentProcessId();
  info.command_line = platform::WideToUtf8(::GetCommandLineW());
  int count = 0;
  if (LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) info.args.push_back(platform::WideToUtf8(args[i]));
    ::LocalFree(args);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  if (startup.lpDesktop != nullptr) info.desktop = platform::WideToUtf8(startup.lpDesktop);
  info.startup_flags = startup.dwFlags;
  info.show_window = startup.wShowWindow;
  if (LPWCH block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      info.environment.push_back(platform::WideToUtf8(entry));
    }
    ::FreeEnvironmentStringsW(block);
  }
  return info;
}

void Hold() {
  while (true) ::Sleep(INFINITE);
}

}  // namespace winsystem::probe
