// The service host against the real service control manager and registry: the test service
// program (test_service_win.cpp) is installed, started, stopped and removed through its own
// command line, as a user would.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win/handles.h"
#include "platform/win/wide.h"
#include "internal/svcmgr/command_line.h"

namespace svcmgr {
namespace {

using namespace std::chrono_literals;
using platform::ScopedHandle;
using platform::ScopedRegistryKey;
using platform::ScopedServiceHandle;

const wchar_t kService[] = L"DEDAru";
const wchar_t kSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\DEDAru";

std::filesystem::path ProgramDir() {
  wchar_t module[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  return std::filesystem::path(std::wstring(module, n)).parent_path();
}

std::string ServiceProgram() {
  return platform::WideToUtf8((ProgramDir() / L"svcmgr_test_service.exe").wstring());
}

std::string LogFile() { return (ProgramDir() / L"svcmgr_test_service.log").string(); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  DWORD exitCode = 0;
  std::string err{};
};

// Runs the test service program with `args` and waits (generously) for it to end.
Outcome RunCommand(const std::vector<std::string>& args) {
  std::filesystem::path errPath = std::filesystem::temp_directory_path() /
                                  ("svcmgr_cmd_" + std::to_string(::GetCurrentThreadId()) + ".err");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  ScopedHandle errFile(::CreateFileW(errPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(errFile.valid());

  std::wstring line = platform::Utf8ToWide(CommandLine(ServiceProgram(), args));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = errFile.get();
  si.hStdError = errFile.get();
  PROCESS_INFORMATION pi = {};
  Outcome outcome{.exitCode = 0xFFFFFFFF};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcess failed: " << ::GetLastError();
    return outcome;
  }
  ScopedHandle process(pi.hProcess);
  ScopedHandle thread(pi.hThread);
  EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  ::GetExitCodeProcess(pi.hProcess, &outcome.exitCode);
  errFile.reset();
  outcome.err = ReadAll(errPath.string());
  std::filesystem::remove(errPath);
  return outcome;
}

// Whether `text` is one line of the standard logger form: local date and time, then `message`
// followed by anything the system adds.
bool IsFatalLine(const std::string& text, const std::string& messageHead) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\r?\n)"))) return false;
  return m[1].str().rfind(messageHead, 0) == 0;
}

ScopedServiceHandle ConnectScm() { return ScopedServiceHandle(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

ScopedServiceHandle OpenTestService(SC_HANDLE scm) {
  return ScopedServiceHandle(::OpenServiceW(scm, kService, SERVICE_ALL_ACCESS));
}

DWORD StateOf(SC_HANDLE service) {
  SERVICE_STATUS status = {};
  if (!::QueryServiceStatus(service, &status)) return 0;
  return status.dwCurrentState;
}

// Waits (generously) until the service reports `state`.
bool WaitForState(SC_HANDLE service, DWORD state) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (StateOf(service) == state) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Waits (generously) until the service's log file holds `message`.
bool WaitForLogLine(const std::string& message) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (ReadAll(LogFile()).find("\"msg\":\"" + message + "\"") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A manual-reset event by name, unsignalled until Open().
class Gate {
 public:
  explicit Gate(const wchar_t* name) : event_(::CreateEventW(nullptr, TRUE, FALSE, name)) {}
  void Open() { ::SetEvent(event_.get()); }
  bool valid() const { return event_.valid(); }

 private:
  ScopedHandle event_;
};

std::optional<DWORD> ReadDword(HKEY key, const wchar_t* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    return std::nullopt;
  }
  return value;
}

// Removes what an earlier, interrupted run may have left.
void RemoveLeftovers() {
  ScopedServiceHandle scm = ConnectScm();
  if (ScopedServiceHandle service = OpenTestService(scm.get())) {
    SERVICE_STATUS status = {};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    WaitForState(service.get(), SERVICE_STOPPED);
    ::DeleteService(service.get());
  }
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  std::error_code ec;
  std::filesystem::remove(LogFile(), ec);
}

class ScmTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveLeftovers(); }
  void TearDown() override { RemoveLeftovers(); }
};

TEST_F(ScmTest, ALeftOverEventLogSourceUndoesTheInstallation) {
  HKEY raw = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr),
            ERROR_SUCCESS);
  ScopedRegistryKey key(raw);

  Outcome install = RunCommand({"install"});
  EXPECT_EQ(install.exitCode, 1u);
  EXPECT_TRUE(IsFatalLine(install.err,
                          "failed to install DEDAru: SetupEventLogSource() failed: "
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\DEDAru registry key "
                          "already exists"))
      << install.err;

  // The service that was created is gone again.
  ScopedServiceHandle scm = ConnectScm();
  ScopedServiceHandle service(::OpenServiceW(scm.get(), kService, SERVICE_QUERY_STATUS));
  DWORD err = ::GetLastError();
  EXPECT_FALSE(service.valid());
  EXPECT_TRUE(err == ERROR_SERVICE_DOES_NOT_EXIST || err == ERROR_SERVICE_MARKED_FOR_DELETE) << err;
}

TEST_F(ScmTest, InstallStartStopRemove) {
  // Install: the stored configuration and the event-log source.
  Outcome install = RunCommand({"install"});
  ASSERT_EQ(install.exitCode, 0u) << install.err;
  EXPECT_EQ(install.err, "");

  ScopedServiceHandle scm = ConnectScm();
  ASSERT_TRUE(scm.valid());
  ScopedServiceHandle service = OpenTestService(scm.get());
  ASSERT_TRUE(service.valid()) << ::GetLastError();

  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  ASSERT_TRUE(::QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed))
      << ::GetLastError();
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
  EXPECT_EQ(config->dwServiceType, 16u);
  EXPECT_EQ(config->dwStartType, 3u);
  EXPECT_EQ(config->dwErrorControl, 0u);
  EXPECT_EQ(platform::WideToUtf8(config->lpBinaryPathName), EscapeArg(ServiceProgram()) + " is auto-started");
  EXPECT_EQ(platform::WideToUtf8(config->lpDisplayName), "Corvane Assist Service");
  EXPECT_TRUE(config->lpDependencies == nullptr || config->lpDependencies[0] == L'\0');
  EXPECT_TRUE(config->lpLoadOrderGroup == nullptr || config->lpLoadOrderGroup[0] == L'\0');

  ASSERT_TRUE(::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &needed))
      << ::GetLastError();
  const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data());
  ASSERT_NE(description->lpDescription, nullptr);
  EXPECT_EQ(platform::WideToUtf8(description->lpDescription),
            "Corvane Assist Service for orchestrating CV Darera vidodu session");

  // Recovery: restart after 5 s, 60 s, 60 s; the count resets after a day. Wine's service control
  // manager keeps no failure actions and refuses this query level; the commands' tests check what
  // install hands the service manager.
  if (::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed)) {
    const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    EXPECT_EQ(failure->dwResetPeriod, 86400u);
    ASSERT_EQ(failure->cActions, 3u);
    const DWORD delays[] = {5000, 60000, 60000};
    for (DWORD i = 0; i < 3; ++i) {
      EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART) << i;
      EXPECT_EQ(failure->lpsaActions[i].Delay, delays[i]) << i;
    }
  } else {
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  }

  {
    HKEY raw = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_QUERY_VALUE, &raw), ERROR_SUCCESS);
    ScopedRegistryKey key(raw);
    EXPECT_EQ(ReadDword(key.get(), L"CustomSource"), 1u);
    EXPECT_EQ(ReadDword(key.get(), L"TypesSupported"), 7u);
    wchar_t text[256] = {};
    DWORD type = 0, size = sizeof text;
    ASSERT_EQ(::RegQueryValueExW(key.get(), L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(platform::WideToUtf8(text), "%SystemRoot%\\System32\\EventCreate.exe");
  }

  // Installing again fails and changes nothing.
  Outcome again = RunCommand({"INSTALL"});
  EXPECT_EQ(again.exitCode, 1u);
  EXPECT_TRUE(IsFatalLine(again.err, "failed to install DEDAru: service DEDAru already exists")) << again.err;

  // Start returns while the service is still start pending (its running report is held back).
  Gate startGate(L"Global\\svcmgr-test-start-gate");
  Gate stopGate(L"Global\\svcmgr-test-stop-gate");
  Gate returnGate(L"Global\\svcmgr-test-return-gate");
  ASSERT_TRUE(startGate.valid() && stopGate.valid() && returnGate.valid());
  Outcome start = RunCommand({"start"});
  ASSERT_EQ(start.exitCode, 0u) << start.err;
  EXPECT_EQ(StateOf(service.get()), static_cast<DWORD>(SERVICE_START_PENDING));
  startGate.Open();
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING));
  SERVICE_STATUS status = {};
  ASSERT_TRUE(::QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  SERVICE_STATUS_PROCESS process = {};
  ASSERT_TRUE(::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                                     sizeof process, &needed))
      << ::GetLastError();
  ScopedHandle serviceProcess(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.dwProcessId));
  ASSERT_TRUE(serviceProcess.valid()) << ::GetLastError();

  // An interrogation is answered with the running status.
  ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status)) << ::GetLastError();
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  // Stop: stop pending while the task's Stop is held, then stopped.
  Outcome stop;
  std::thread stopper([&] { stop = RunCommand({"stop"}); });
  EXPECT_TRUE(WaitForState(service.get(), SERVICE_STOP_PENDING));
  EXPECT_TRUE(WaitForLogLine("received service stop request"));
  stopGate.Open();
  stopper.join();
  EXPECT_EQ(stop.exitCode, 0u) << stop.err;
  EXPECT_EQ(StateOf(service.get()), static_cast<DWORD>(SERVICE_STOPPED));

  // The service has reported stopped, which lets the dispatcher return, but its handler is held:
  // the process waits for it instead of ending under it.
  EXPECT_EQ(::WaitForSingleObject(serviceProcess.get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));
  returnGate.Open();
  ASSERT_EQ(::WaitForSingleObject(serviceProcess.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD processExit = 0xFFFFFFFF;
  ASSERT_TRUE(::GetExitCodeProcess(serviceProcess.get(), &processExit));
  EXPECT_EQ(processExit, 0u);
  EXPECT_TRUE(WaitForLogLine("DEDAru service stopped"));

  // The log lines, in this order.
  std::string log = ReadAll(LogFile());
  size_t at = 0;
  for (const char* line : {"running the window task.", "running the windows service.", "starting DEDAru service",
                           "received service start request", "received service stop request", "handler returned",
                           "DEDAru service stopped"}) {
    size_t found = log.find("\"msg\":\"" + std::string(line) + "\"", at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  // In service mode the event log opened.
  EXPECT_EQ(log.find("unable to log to event-logger"), std::string::npos) << log;

  // Stopping a stopped service fails at the control call.
  Outcome stopAgain = RunCommand({"stop"});
  EXPECT_EQ(stopAgain.exitCode, 1u);
  EXPECT_TRUE(IsFatalLine(stopAgain.err, "failed to stop DEDAru: could not send control=1: ")) << stopAgain.err;

  // Remove deletes the service and its event-log source.
  service.reset();
  Outcome remove = RunCommand({"remove"});
  EXPECT_EQ(remove.exitCode, 0u) << remove.err;
  ScopedServiceHandle gone(::OpenServiceW(scm.get(), kService, SERVICE_QUERY_STATUS));
  EXPECT_FALSE(gone.valid());
  HKEY raw = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_QUERY_VALUE, &raw), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace svcmgr
