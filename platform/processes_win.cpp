/*
 * Copies a Toolhelp snapshot of the system's processes into a vector, converting each name to
 * UTF-8.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "platform/processes.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"

namespace platform {

base::Result<std::vector<ProcessEntry>> SnapshotProcesses() {
  ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return WinError(::GetLastError());
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  std::vector<ProcessEntry> processes;
  BOOL more = ::Process32FirstW(snapshot.get(), &entry);
  while (more) {
    processes.push_back({entry.th32ProcessID, WideToUtf8(entry.szExeFile)});
    more = ::Process32NextW(snapshot.get(), &entry);
  }
  // The loop ends both at the end of the list and on a failure; only this code tells them apart.
  // Read it before another API call can replace it.
  DWORD code = ::GetLastError();
  if (code != ERROR_NO_MORE_FILES) return WinError(code);
  return processes;
}

}  // namespace platform
