// Launcher starts the assist app in a Windows session and looks after it: it judges the app by
// counting the processes that carry its name, ends it by name, checks that it is installed, reads
// the tail of its newest log file, and generates the secure attention sequence. It holds no state
// and no lock; every method may run on several threads at once.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "common/base/error.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/launch.h"
#include "internal/service/system/user.h"

namespace ddlogger {
class Logger;
}

namespace winsystem {

// The assist app as the checks name it: the text that its task-list lines contain, its image name
// and the number of processes of a complete running instance.
inline constexpr const char* kRURProcessName = "Corvane Darera Vidodu";
inline constexpr const char* kRURImageName = "Corvane Darera Vidodu.exe";
inline constexpr int64_t kRURProcessCount = 6;

// PollRURStatus checks for this long, pausing between checks; LaunchRUR pauses after a kill.
inline constexpr std::chrono::milliseconds kPollWindow{5000};
inline constexpr std::chrono::milliseconds kPollPause{500};
inline constexpr std::chrono::milliseconds kKillPause{500};

// The longest each command may run: a process count (tasklist | find), a kill (taskkill) and a
// PowerShell query. A count that runs out of time counts as a failed check.
inline constexpr std::chrono::milliseconds kTaskListLimit{5000};
inline constexpr std::chrono::milliseconds kTaskKillLimit{10000};
inline constexpr std::chrono::milliseconds kPowerShellLimit{15000};

// The counting programs of a default installation; on Windows they are taken from the system
// folder that the system reports (platform::SystemFolderPath), like every program the command
// runner starts by bare name.
inline constexpr const char* kTaskListPath = R"(C:\Windows\System32\tasklist.exe)";
inline constexpr const char* kFindPath = R"(C:\Windows\System32\find.exe)";

// The app runs as the local system account, so its logs are in the system profile (on Windows
// below the system folder that the system reports).
inline constexpr const char* kRURLogDirectory =
    R"(C:\Windows\system32\config\systemprofile\AppData\Roaming\Corvane-Remote-Assist\logs)";
inline constexpr size_t kLogTailLines = 150;
// Bytes read from the end of the app's log file; the pieces are taken from these only.
inline constexpr size_t kLogTailBytes = size_t{4} << 20;

// HKEY_LOCAL_MACHINE\<kSystemPolicyKey>\<kSASPolicyValue> = 1 lets services generate the SAS.
inline constexpr const char* kSystemPolicyKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)";
inline constexpr const char* kSASPolicyValue = "SoftwareSASGeneration";

// A yes/no answer that may carry an error beside it (e.g. true with "RUR process count is less
// than expected").
struct RURStatus {
  bool value = false;
  base::Status error;
};

// What a Launcher uses besides its command runner; every member has its production value and
// tests replace what they need.
struct LauncherHooks {
  PipeRunner pipe = RunPipe;  // tasklist | find
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
  std::function<std::string()> app_path;                  // empty: config::GetWinRURInstallationPath
  std::string log_directory;                              // empty: kRURLogDirectory, rebased and mapped
  std::function<base::Status(bool)> send_sas;             // empty: platform::SendSAS
};

class Launcher {
 public:
  // `run` is the command runner (RunCommand in production); `rur_launch_failure_message` the text
  // of LaunchRUR's error when the app is not installed.
  Launcher(CommandRunner run, std::string rur_launch_failure_message, LauncherHooks hooks = {});

  // Starts the app in the Windows session `user.ID` with `command_line` and the session system
  // token's environment plus `additions`: when it is not installed, the error
  // RurLaunchFailureMessage; when for 5 seconds a complete instance was found (or no check
  // succeeded), kills it and pauses 500 ms first. Otherwise "error invoking CreateProcessAsUserW:
  // " + createProcessAsUser's error. Built where the shipping logger is (not in the MinGW build).
  base::Status LaunchRUR(ddlogger::Logger logger, const User& user, const std::string& command_line,
                         const EnvAdditions& additions) const;

  // Counts the app's processes (tasklist piped into find /I /C) and judges the count with
  // verifyProcessCountFromStdout(output, launched, 6). Errors: "cmd1 - <tasklist> pipe output
  // failed with error <e>", "cmd1 <tasklist> start failed with error <e>", "command execution
  // failed <find>: output: [], error: <e>" when find printed nothing.
  RURStatus VerifyRURStatus(bool launched) const;

  // VerifyRURStatus(launched) until it says true (returned at once, with its error), for at most
  // 5 seconds with 500 ms between checks; then false and the last check's error.
  RURStatus PollRURStatus(bool launched) const;

  // "taskkill /IM "Corvane Darera Vidodu.exe" /F" through the runner, given at most `limit`; the
  // outcome is ignored.
  void KillRUR(std::chrono::milliseconds limit = kTaskKillLimit) const;

  // Whether the app's executable exists; when the file system says no, PowerShell's Test-Path is
  // asked (the path single-quoted, its single quotes doubled) and only "True" counts.
  bool DoesExeExist() const;

  // Writes SoftwareSASGeneration = 1 (REG_DWORD) into the system policy key and generates the
  // secure attention sequence on behalf of a service. Errors: "failed to open registry key: <e>",
  // "failed to enable SoftwareSASGeneration registry key: <e>", and SendSAS's when it cannot be
  // found.
  base::Status UnlockSystem() const;

  // The last 150 pieces, split at line feeds, of the last kLogTailBytes of the most recently
  // modified file of the app's log directory (the first in name order among equal times); when the
  // file is longer, the first piece may be the end of a line. Errors: "failed to read log
  // directory: <e>", "no log files found", "failed to read log file: <e>". `mode` is not used.
  base::Result<std::string> UploadLatestLogFile(const std::string& mode) const;

  // The app's log directory.
  std::string GetLogFilePath() const;

  const std::string& RurLaunchFailureMessage() const { return rur_launch_failure_message_; }

  // Members of the workflows' interface that this platform does not provide: the launches answer
  // "unimplemented", Close, WakeUpSystem and IsWaylandEnabled "not implemented",
  // VerifyRurStatusForPermissionChecks false and "unimplemented"; StopCaffeinate does nothing.
  base::Status LaunchRAAinUser(ddlogger::Logger logger, const User& user, const std::string& command_line,
                               const EnvAdditions& additions) const;
  base::Status LaunchRAAinPrelogin(ddlogger::Logger logger, const std::unordered_map<std::string, std::any>& props) const;
  base::Status LaunchRURWithOpen(const std::string& target,
                                 const std::unordered_map<std::string, std::string>& props) const;
  base::Status LaunchRURManagementTools(const std::string& target) const;
  base::Status Close() const;
  base::Status WakeUpSystem() const;
  base::Result<bool> IsWaylandEnabled() const;
  RURStatus VerifyRurStatusForPermissionChecks(bool launched) const;
  void StopCaffeinate() const;

 private:
  CommandRunner run_;
  std::string rur_launch_failure_message_;
  LauncherHooks hooks_;
};

// The count judgement: the first run of decimal digits in `output` is the number n of processes.
// launched = true (is the app up?): n > 0. launched = false (may a new instance start?): true for
// n = 0, false for n = expected, true with "RUR process count is less than expected" otherwise.
// No digits: false and "invalid stdout obtained : <output>".
RURStatus verifyProcessCountFromStdout(const std::string& output, bool launched, int64_t expected);

}  // namespace winsystem
