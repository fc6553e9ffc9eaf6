/*
 * Puts a winsystem::Launcher behind the SystemLauncher interface, so that the session workflows
 * depend only on calls a test double can answer too. SystemLauncherOf wraps the launcher, and each
 * call then goes straight through with its result unchanged. WatchLaunch needs only the interface
 * and turns one polling answer into log records.
 */
#include "services/system_launcher.h"

namespace services {
namespace {

class LauncherAdapter final : public SystemLauncher {
 public:
  explicit LauncherAdapter(std::shared_ptr<const winsystem::Launcher> launcher) : launcher_(std::move(launcher)) {}

  bool DoesExeExist() const override { return launcher_->DoesExeExist(); }
  base::Status LaunchRUR(ddlogger::Logger logger, const winsystem::User& user, const std::string& command_line,
                         const winsystem::EnvAdditions& additions) const override {
    return launcher_->LaunchRUR(std::move(logger), user, command_line, additions);
  }
  winsystem::RURStatus VerifyRURStatus(bool launched) const override { return launcher_->VerifyRURStatus(launched); }
  winsystem::RURStatus PollRURStatus(bool launched) const override { return launcher_->PollRURStatus(launched); }
  void KillRUR() const override { launcher_->KillRUR(); }
  // The interface gives the limited form a name of its own; here it picks the KillRUR overload
  // that takes a limit.
  void KillRURWithin(std::chrono::milliseconds limit) const override { launcher_->KillRUR(limit); }
  base::Status UnlockSystem() const override { return launcher_->UnlockSystem(); }
  base::Result<std::string> UploadLatestLogFile(const std::string& mode) const override {
    return launcher_->UploadLatestLogFile(mode);
  }

 private:
  std::shared_ptr<const winsystem::Launcher> launcher_;
};

}  // namespace

void WatchLaunch(const SystemLauncher& launcher, ddlogger::Logger logger) {
  winsystem::RURStatus running = launcher.PollRURStatus(true);
  // The error and the value are looked at separately: a failed check with a false value logs two
  // errors, while a true value beside an error still logs the success.
  if (running.error) logger.Error("Failed to get RUR active status", *running.error);
  if (running.value) {
    logger.Info("RUR has been launched successfully");
  } else {
    logger.Error("rur app may not have launched", base::Error("rur processess not up in 5s"));
  }
}

std::shared_ptr<SystemLauncher> SystemLauncherOf(std::shared_ptr<const winsystem::Launcher> launcher) {
  return std::make_shared<LauncherAdapter>(std::move(launcher));
}

}  // namespace services
