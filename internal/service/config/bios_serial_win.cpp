#include <windows.h>

#include <cstring>
#include <string>
#include <system_error>

#include "common/base/format.h"
#include "internal/service/config/bios_serial.h"

namespace config {
namespace {

// Closes the handle it holds.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

base::Error LastError(const char* what, DWORD code) {
  return base::Errorf("%s: %s", what,
                      std::system_category().message(static_cast<int>(code)));
}

// WMIC writes the ANSI code page into a pipe, but UTF-16LE with a byte-order mark where it takes
// the pipe for a file (as Wine's WMIC does); the latter is turned into UTF-8.
std::string Utf8Output(const std::string& raw) {
  if (raw.size() < 2 || raw[0] != '\xFF' || raw[1] != '\xFE') return raw;
  std::wstring wide((raw.size() - 2) / 2, L'\0');
  std::memcpy(wide.data(), raw.data() + 2, wide.size() * sizeof(wchar_t));
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

}  // namespace

base::Result<std::string> QueryBiosSerial() {
  // The full path of the system's copy, never a WMIC.exe found first on the search path.
  wchar_t system_dir[MAX_PATH];
  UINT len = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return LastError("GetSystemDirectoryW", GetLastError());
  std::wstring exe = std::wstring(system_dir, len) + L"\\wbem\\WMIC.exe";
  std::wstring command_line = L"\"" + exe + L"\" bios get serialnumber";

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) {
    return LastError("CreatePipe", GetLastError());
  }
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  // WMIC reads its standard input; the null device keeps it from waiting there.
  OwnedHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, 0, nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) return LastError("open NUL", GetLastError());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = null_device.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process)) {
    return LastError("start WMIC.exe", GetLastError());
  }
  OwnedHandle process_handle(process.hProcess);
  OwnedHandle thread_handle(process.hThread);
  write_end.Reset();
  null_device.Reset();

  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
  }
  WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process_handle.get(), &exit_code)) {
    return LastError("GetExitCodeProcess", GetLastError());
  }
  if (exit_code != 0) return base::Errorf("exit status %d", static_cast<int>(exit_code));
  return Utf8Output(output);
}

}  // namespace config
