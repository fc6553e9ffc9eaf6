#include <windows.h>

#include "platform/win/handles.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"
#include "internal/svcmgr/command_line.h"
#include "internal/svcmgr/mgr.h"

namespace svcmgr {

namespace {

using platform::ScopedServiceHandle;
using platform::Utf8ToWide;
using platform::WinError;

ServiceStatus FromWin(const SERVICE_STATUS& s) {
  return ServiceStatus{
      .state = s.dwCurrentState,
      .acceptedControls = s.dwControlsAccepted,
      .checkPoint = s.dwCheckPoint,
      .waitHint = s.dwWaitHint,
      .win32ExitCode = s.dwWin32ExitCode,
      .serviceSpecificExitCode = s.dwServiceSpecificExitCode,
  };
}

base::Error ClosedError() { return base::Error("service handle already closed"); }

class WinService : public ServiceInterface {
 public:
  explicit WinService(ScopedServiceHandle handle) : handle_(std::move(handle)) {}

  base::Status Close() override {
    if (!handle_) return ClosedError();
    if (!::CloseServiceHandle(handle_.release())) return WinError(::GetLastError());
    return std::nullopt;
  }

  base::Result<ServiceStatus> Control(uint32_t code) override {
    if (!handle_) return ClosedError();
    SERVICE_STATUS status = {};
    if (!::ControlService(handle_.get(), code, &status)) return WinError(::GetLastError());
    return FromWin(status);
  }

  base::Status Delete() override {
    if (!handle_) return ClosedError();
    if (!::DeleteService(handle_.get())) return WinError(::GetLastError());
    return std::nullopt;
  }

  base::Result<ServiceStatus> Query() override {
    if (!handle_) return ClosedError();
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle_.get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
      return WinError(::GetLastError());
    }
    return ServiceStatus{
        .state = status.dwCurrentState,
        .acceptedControls = status.dwControlsAccepted,
        .checkPoint = status.dwCheckPoint,
        .waitHint = status.dwWaitHint,
        .processId = status.dwProcessId,
        .win32ExitCode = status.dwWin32ExitCode,
        .serviceSpecificExitCode = status.dwServiceSpecificExitCode,
    };
  }

  base::Status Start(const std::vector<std::string>& args) override {
    if (!handle_) return ClosedError();
    std::vector<std::wstring> wide;
    for (const std::string& arg : args) wide.push_back(Utf8ToWide(arg));
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& arg : wide) pointers.push_back(arg.c_str());
    if (!::StartServiceW(handle_.get(), static_cast<DWORD>(pointers.size()),
                         pointers.empty() ? nullptr : pointers.data())) {
      return WinError(::GetLastError());
    }
    return std::nullopt;
  }

 private:
  ScopedServiceHandle handle_;
};

class WinMgr : public MgrInterface {
 public:
  explicit WinMgr(ScopedServiceHandle handle) : handle_(std::move(handle)) {}

  base::Result<std::unique_ptr<ServiceInterface>> Create(
      const std::string& name, const std::string& exePath, const Config& config,
      const std::vector<std::string>& args) override {
    if (!handle_) return base::Error("service control manager already disconnected");
    std::wstring serviceName = Utf8ToWide(name);
    std::wstring displayName = Utf8ToWide(config.displayName);
    std::wstring imagePath = Utf8ToWide(CommandLine(exePath, args));
    // No load-order group, tag, dependencies, account (the local system account) or password.
    SC_HANDLE created = ::CreateServiceW(
        handle_.get(), serviceName.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
        config.serviceType, config.startType, config.errorControl, imagePath.c_str(), nullptr,
        nullptr, nullptr, nullptr, nullptr);
    if (created == nullptr) return WinError(::GetLastError());
    ScopedServiceHandle service(created);

    if (!config.description.empty()) {
      std::wstring description = Utf8ToWide(config.description);
      SERVICE_DESCRIPTIONW info = {description.data()};
      if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info)) {
        base::Error err = WinError(::GetLastError());
        ::DeleteService(service.get());
        return err;
      }
    }
    if (!config.recovery.restartDelays.empty()) {
      // Restarting needs SERVICE_START on the handle, which all access includes. No reboot
      // message and no command: neither action is used.
      std::vector<SC_ACTION> actions;
      for (std::chrono::milliseconds delay : config.recovery.restartDelays) {
        actions.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
      }
      SERVICE_FAILURE_ACTIONSW info = {};
      info.dwResetPeriod = static_cast<DWORD>(config.recovery.resetPeriod.count());
      info.cActions = static_cast<DWORD>(actions.size());
      info.lpsaActions = actions.data();
      if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &info)) {
        base::Error err = WinError(::GetLastError());
        ::DeleteService(service.get());
        return err;
      }
    }
    return std::unique_ptr<ServiceInterface>(std::make_unique<WinService>(std::move(service)));
  }

  base::Status Disconnect() override {
    if (!handle_) return base::Error("service control manager already disconnected");
    if (!::CloseServiceHandle(handle_.release())) return WinError(::GetLastError());
    return std::nullopt;
  }

  base::Result<std::unique_ptr<ServiceInterface>> Open(const std::string& name) override {
    if (!handle_) return base::Error("service control manager already disconnected");
    std::wstring serviceName = Utf8ToWide(name);
    SC_HANDLE opened = ::OpenServiceW(handle_.get(), serviceName.c_str(), SERVICE_ALL_ACCESS);
    if (opened == nullptr) return WinError(::GetLastError());
    return std::unique_ptr<ServiceInterface>(
        std::make_unique<WinService>(ScopedServiceHandle(opened)));
  }

 private:
  ScopedServiceHandle handle_;
};

}  // namespace

base::Result<std::unique_ptr<MgrInterface>> ConnectMgr() {
  SC_HANDLE handle = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (handle == nullptr) return WinError(::GetLastError());
  return std::unique_ptr<MgrInterface>(std::make_unique<WinMgr>(ScopedServiceHandle(handle)));
}

}  // namespace svcmgr
