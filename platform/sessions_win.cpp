/*
 * Reads sessions, their lock states and the console session from the Windows Terminal Services
 * API. EnumerateSessions copies the system's list into its own records, and for the sessions that
 * pass the filter it can make a further query for the lock state. A failed enumeration is returned
 * as an error, while a failed lock query only makes that session count as locked. Memory allocated
 * by the API is handed to an owner right after the call succeeds.
 */
#include <windows.h>
#include <wtsapi32.h>

#include <algorithm>

#include "platform/sessions.h"
#include "platform/win/system_dll.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"
#include "platform/win/wts_info_ex.h"

namespace platform {
namespace {

// Memory that a WTS function allocated, released with WTSFreeMemory.
struct WtsMemoryTraits {
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::WTSFreeMemory(h); }
};
using ScopedWtsMemory = UniqueHandle<WtsMemoryTraits>;

// The lock state in the session's extended information; locked when it cannot be read.
uint32_t LockState(DWORD session_id) {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session_id,
                                     static_cast<WTS_INFO_CLASS>(kWtsSessionInfoEx), &buffer, &bytes)) {
    return kSessionLocked;
  }
  // Owned before the buffer is parsed, so it is freed whether or not the parsing succeeds.
  ScopedWtsMemory owned(buffer);
  auto info = ReadWtsInfoEx(buffer, bytes);
  return info ? info->session_flags : kSessionLocked;
}

SystemDll& Kernel32() {
  static SystemDll dll(L"kernel32.dll");
  return dll;
}

}  // namespace

base::Result<std::vector<WtsSession>> EnumerateSessions(const SessionQuery& query) {
  WTS_SESSION_INFOW* infos = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count)) {
    return WinError(::GetLastError());
  }
  // Frees the whole list on return. The station names point into it too, so they have to be copied
  // out before then.
  ScopedWtsMemory owned(infos);
  std::vector<WtsSession> sessions;
  for (DWORD i = 0; i < count; ++i) {
    // Works without a table because ConnectState uses the numbers of WTS_CONNECTSTATE_CLASS.
    auto state = static_cast<ConnectState>(infos[i].State);
    if (!query.states.empty() &&
        std::find(query.states.begin(), query.states.end(), state) == query.states.end()) {
      continue;
    }
    WtsSession session;
    session.id = infos[i].SessionId;
    session.station = infos[i].pWinStationName == nullptr ? "" : WideToUtf8(infos[i].pWinStationName);
    session.state = state;
    // One more system call per session, made after the filter so that dropped sessions cost
    // nothing.
    if (query.extended_info) session.lock_state = LockState(infos[i].SessionId);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

uint32_t ActiveConsoleSessionId() {
  static SystemDllFunction<decltype(::WTSGetActiveConsoleSessionId)> get_console(
      Kernel32(), "WTSGetActiveConsoleSessionId");
  auto* fn = get_console.Get();
  // If the function cannot be found, the answer is the same as when no session is attached.
  return fn == nullptr ? kNoConsoleSession : fn();
}

}  // namespace platform
