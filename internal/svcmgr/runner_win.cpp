#include <windows.h>
#include <tlhelp32.h>

#include <mutex>
#include <optional>

#include "common/base/format.h"
#include "common/base/panic.h"
#include "internal/platform/win/unique_handle.h"
#include "internal/platform/win/wide.h"
#include "internal/platform/win/win_error.h"
#include "internal/svcmgr/runner.h"
#include "internal/svcmgr/status_reporter.h"

namespace svcmgr {

namespace {

using platform::WinError;

// One run of the service under the service control manager. It lives for the whole of RunService,
// so control requests that arrive late still find it.
struct ServiceRun {
  ServiceRun(const std::string& name, Handler& handler)
      : name(platform::Utf8ToWide(name)), handler(handler) {}

  // Keeps the first failure of the run.
  void Fail(base::Error err) {
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(err);
  }

  std::wstring name;
  Handler& handler;
  Channel<ChangeRequest> requests;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::optional<StatusReporter> reporter;
  std::mutex mu;
  base::Status failure;
};

// The run of this process's one service, for the functions the dispatcher calls.
ServiceRun* activeRun = nullptr;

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
  base::Guard([&] {
    ServiceRun& run = *activeRun;
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i) args.push_back(platform::WideToUtf8(argv[i]));

    // The handler's first report comes only after Execute starts, so the status handle is set
    // before the reporter needs it.
    run.reporter.emplace([&run](const ServiceStatus& status) { Report(run, status); });
    run.statusHandle = ::RegisterServiceCtrlHandlerExW(run.name.c_str(), OnControl, &run);
    if (run.statusHandle == nullptr) {
      run.Fail(base::Errorf("RegisterServiceCtrlHandlerEx: %v", WinError(::GetLastError())));
      run.reporter->Finish();
      return;
    }

    auto [serviceSpecific, exitCode] = run.handler.Execute(args, run.requests, run.reporter->changes());
    // The service control manager lets the dispatcher return only once the service reports
    // stopped.
    if (run.reporter->Current().state != kStopped) {
      ServiceStatus stopped{.state = kStopped};
      if (serviceSpecific) {
        stopped.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        stopped.serviceSpecificExitCode = exitCode;
      } else {
        stopped.win32ExitCode = exitCode;
      }
      run.reporter->changes().Send(stopped);
    }
    run.reporter->Finish();
  });
}

}  // namespace

base::Result<bool> IsWindowsService() {
  // A service's parent is the service control manager's process, services.exe, in session 0.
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
  for (const PROCESSENTRY32W& p : processes) {
    if (p.th32ProcessID != *parent) continue;
    if (::lstrcmpiW(p.szExeFile, L"services.exe") != 0) return false;
    DWORD session = 0;
    if (!::ProcessIdToSessionId(p.th32ProcessID, &session)) {
      return base::Errorf("ProcessIdToSessionId: %v", WinError(::GetLastError()));
    }
    return session == 0;
  }
  return false;
}

base::Status RunService(const std::string& name, Handler& handler) {
  ServiceRun run(name, handler);
  activeRun = &run;
  SERVICE_TABLE_ENTRYW table[] = {
      {run.name.data(), ServiceMain},
      {nullptr, nullptr},
  };
  BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
  DWORD err = ::GetLastError();
  activeRun = nullptr;
  if (!dispatched) return base::Errorf("StartServiceCtrlDispatcher: %v", WinError(err));
  std::lock_guard lock(run.mu);
  return run.failure;
}

}  // namespace svcmgr
