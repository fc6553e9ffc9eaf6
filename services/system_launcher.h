// What the session workflows ask of the assist app's launcher: whether the app is installed, its
// launch into a Windows session, whether it runs, ending it, its newest log lines, and the secure
// attention sequence.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/system/launch.h"
#include "internal/service/system/launcher.h"
#include "internal/service/system/user.h"

namespace services {

class SystemLauncher {
 public:
  virtual ~SystemLauncher() = default;
  // Whether the assist app is installed.
  virtual bool DoesExeExist() const = 0;
  // Starts the app in the Windows session `user.ID` with `command_line` and `additions` in its
  // environment, logging through `logger`.
  virtual base::Status LaunchRUR(ddlogger::Logger logger, const winsystem::User& user,
                                 const std::string& command_line, const winsystem::EnvAdditions& additions) const = 0;
  // With true, whether the app is running; with false, whether no complete instance of it runs.
  // One check, no waiting.
  virtual winsystem::RURStatus VerifyRURStatus(bool launched) const = 0;
  // VerifyRURStatus(launched), asked again every 500 ms for up to 5 seconds until it says true.
  virtual winsystem::RURStatus PollRURStatus(bool launched) const = 0;
  // Ends every process of the app; the outcome is not reported.
  virtual void KillRUR() const = 0;
  // KillRUR, given at most `limit`.
  virtual void KillRURWithin(std::chrono::milliseconds limit) const = 0;
  // Sends the secure attention sequence.
  virtual base::Status UnlockSystem() const = 0;
  // The tail of the app's newest log file; `mode` is the ended session's mode name.
  virtual base::Result<std::string> UploadLatestLogFile(const std::string& mode) const = 0;
};

// Waits up to 5 seconds for the app to come up after a launch and logs what it found: "RUR has
// been launched successfully", or "rur app may not have launched"; a failed check also logs
// "Failed to get RUR active status". Changes nothing; callers run it on a task of its own.
void WatchLaunch(const SystemLauncher& launcher, ddlogger::Logger logger);

// The SystemLauncher that `launcher` serves.
std::shared_ptr<SystemLauncher> SystemLauncherOf(std::shared_ptr<const winsystem::Launcher> launcher);

}  // namespace services
