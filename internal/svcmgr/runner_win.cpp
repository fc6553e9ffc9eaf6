#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/base/format.h"
#include "common/base/panic.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"
#include "internal/svcmgr/runner.h"
#include "internal/svcmgr/service_start.h"
#include "internal/svcmgr/status_reporter.h"

namespace svcmgr {

namespace {

using platform::WinError;

// One run of the service under the service control manager. It lives for the whole of RunService,
// which returns only once ServiceMain is done with it.
struct ServiceRun {
  ServiceRun(const std::string& name, Handler& handler, const Abandon& abandon)
      : name(platform::Utf8ToWide(name)), handler(handler), abandon(abandon) {}

  // Keeps the first failure of the run.
  void Fail(base::Error err) {
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(err);
  }

  // ServiceMain's last step: from then on the run may be destroyed. (An event of the system,
  // because the waiter may destroy the run as soon as it wakes, which a condition variable being
  // notified would not survive.)
  void Done() { ::SetEvent(done.get()); }

  // Waits until ServiceMain is done, when it started. (It starts before its first report, and
  // the dispatcher returns only after the stopped report.)
  void WaitDone() {
    bool started = false;
    {
      std::lock_guard lock(mu);
      started = mainStarted;
    }
    if (started) ::WaitForSingleObject(done.get(), INFINITE);
  }

  std::wstring name;
  Handler& handler;
  const Abandon& abandon;
  Channel<ChangeRequest> requests;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::optional<StatusReporter> reporter;
  platform::ScopedHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex mu;
  bool mainStarted = false;  // guarded by mu
  base::Status failure;      // guarded by mu
};

// The run of this process's one service, for the functions the dispatcher calls.
ServiceRun* activeRun = nullptr;

// Called on the dispatcher's thread, the one in StartServiceCtrlDispatcherW, which therefore has
// not returned yet.
DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* run = static_cast<ServiceRun*>(context);
  run->requests.Send(ChangeRequest{.cmd = control, .currentStatus = run->reporter->Current()});
  return NO_ERROR;
}

// Only state, accepted controls and the exit codes come from the handler; the service type is
// that of every service of this program.
void Report(ServiceRun& run, const ServiceStatus& status) {
  SERVICE_STATUS s = {};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = status.state;
  s.dwControlsAccepted = status.acceptedControls;
  s.dwWin32ExitCode = status.win32ExitCode;
  s.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
  s.dwCheckPoint = status.checkPoint;
  s.dwWaitHint = status.waitHint;
  if (!::SetServiceStatus(run.statusHandle, &s)) {
    run.Fail(base::Errorf("SetServiceStatus: %v", WinError(::GetLastError())));
  }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  ServiceRun& run = *activeRun;
  {
    std::lock_guard lock(run.mu);
    run.mainStarted = true;
  }
  base::Guard([&] {
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i) args.push_back(platform::WideToUtf8(argv[i]));

    // The handler's first report comes only after registration, so the status handle is set
    // before the reporter needs it.
    run.reporter.emplace([&run](const ServiceStatus& status) { Report(run, status); });
    ServeStart(run.handler, args, run.requests, *run.reporter,
               ServiceCalls{
                   .registerHandler = [&run]() -> base::Status {
                     run.statusHandle = ::RegisterServiceCtrlHandlerExW(run.name.c_str(), OnControl, &run);
                     if (run.statusHandle == nullptr) {
                       return base::Errorf("RegisterServiceCtrlHandlerEx: %v", WinError(::GetLastError()));
                     }
                     return std::nullopt;
                   },
                   .abandon = run.abandon,
               });
  });
  run.Done();
}

}  // namespace

base::Result<bool> IsWindowsService() {
  // The service control manager starts every service process: our parent is then its process,
  // services.exe of the system directory. (Its session is not checked: Wine runs every process,
  // services.exe too, in session 1.)
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return base::Errorf("CreateToolhelp32Snapshot: %v", WinError(::GetLastError()));
  }
  platform::ScopedHandle owner(snapshot);

  std::vector<PROCESSENTRY32W> processes;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    processes.push_back(entry);
  }

  DWORD self = ::GetCurrentProcessId();
  std::optional<DWORD> parent;
  for (const PROCESSENTRY32W& p : processes) {
    if (p.th32ProcessID == self) parent = p.th32ParentProcessID;
  }
  if (!parent) return false;
  auto found = std::find_if(processes.begin(), processes.end(),
                            [&](const PROCESSENTRY32W& p) { return p.th32ProcessID == *parent; });
  if (found == processes.end() || ::lstrcmpiW(found->szExeFile, L"services.exe") != 0) return false;

  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *parent);
  if (process == nullptr) return base::Errorf("OpenProcess: %v", WinError(::GetLastError()));
  platform::ScopedHandle parentProcess(process);
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!::QueryFullProcessImageNameW(process, 0, image, &size)) {
    return base::Errorf("QueryFullProcessImageName: %v", WinError(::GetLastError()));
  }
  wchar_t system[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return base::Errorf("GetSystemDirectory: %v", WinError(::GetLastError()));
  }
  std::wstring expected = std::wstring(system, length) + L"\\services.exe";
  return ::lstrcmpiW(image, expected.c_str()) == 0;
}

base::Status RunService(const std::string& name, Handler& handler, const Abandon& abandon) {
  ServiceRun run(name, handler, abandon);
  if (!run.done) return base::Errorf("CreateEvent: %v", WinError(::GetLastError()));
  activeRun = &run;
  SERVICE_TABLE_ENTRYW table[] = {
      {run.name.data(), ServiceMain},
      {nullptr, nullptr},
  };
  BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
  DWORD err = ::GetLastError();
  // The dispatcher returns as soon as the service reported stopped, while ServiceMain may still
  // be winding down on its own thread.
  run.WaitDone();
  activeRun = nullptr;
  if (!dispatched) return base::Errorf("StartServiceCtrlDispatcher: %v", WinError(err));
  std::lock_guard lock(run.mu);
  return run.failure;
}

}  // namespace svcmgr
