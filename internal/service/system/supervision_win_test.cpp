#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include "platform/win/wide.h"
#include "internal/service/system/launcher.h"
#include "internal/service/system/monitor.h"

namespace winsystem {
namespace {

DWORD ReadPolicy() {
  DWORD value = 0, size = sizeof value;
  LSTATUS status = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                  L"SoftwareSASGeneration", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS ? value : 0xDEAD;
}

// SendSAS cannot run here (Wine only has a stub that raises an exception), so the sequence is
// recorded by a stand-in; the registry write is real.
TEST(UnlockSystem, WritesThePolicyValueOverAnOldOneThenSendsTheSequence) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD three = 3;
  ASSERT_EQ(::RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three),
                             sizeof three),
            ERROR_SUCCESS);
  ::RegCloseKey(key);

  std::vector<std::pair<bool, DWORD>> sequences;  // as_user, policy value at the time
  LauncherHooks hooks;
  hooks.send_sas = [&](bool as_user) -> base::Status {
    sequences.emplace_back(as_user, ReadPolicy());
    return std::nullopt;
  };
  EXPECT_FALSE(Launcher(RunCommand, "", hooks).UnlockSystem().has_value());
  EXPECT_EQ(ReadPolicy(), 1u);
  EXPECT_EQ(sequences, (std::vector<std::pair<bool, DWORD>>{{false, 1u}}));
}

std::string SystemDirectory() {
  wchar_t folder[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  EXPECT_GT(length, 0u);
  return platform::WideToUtf8(std::wstring_view(folder, length));
}

// The counting programs and the app's log folder are those of the system folder that Windows
// reports (Wine's is "C:\windows\system32"), not of a fixed "C:\Windows".
TEST(Launcher, TakesItsProgramsAndTheAppsLogFolderFromTheSystemFolder) {
  std::vector<Command> piped;
  LauncherHooks hooks;
  hooks.pipe = [&](const Command& first, const Command& second, std::chrono::milliseconds) {
    piped = {first, second};
    return PipeOutput{.output = "0\r\n", .failure = PipeOutput::Failure::kNone, .error = std::nullopt};
  };
  Launcher launcher(RunCommand, "", hooks);
  EXPECT_TRUE(launcher.VerifyRURStatus(false).value);
  ASSERT_EQ(piped.size(), 2u);
  EXPECT_EQ(piped[0].name, SystemDirectory() + "\\tasklist.exe");
  EXPECT_EQ(piped[1].name, SystemDirectory() + "\\find.exe");
  EXPECT_EQ(launcher.GetLogFilePath(),
            SystemDirectory() + "\\config\\systemprofile\\AppData\\Roaming\\Corvane-Remote-Assist\\logs");
}

TEST(Monitor, ConsoleSessionIsWhatTheApiReturns) {
  EXPECT_EQ(Monitor().GetActiveConsoleSessionID(), ::WTSGetActiveConsoleSessionId());
}

}  // namespace
}  // namespace winsystem
