#include "common/base/format.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/system/launcher.h"

namespace winsystem {

base::Status Launcher::LaunchRUR(ddlogger::Logger logger, const User& user, const std::string& command_line,
                                 const EnvAdditions& additions) const {
  if (!DoesExeExist()) return base::Error(rur_launch_failure_message_);
  if (!PollRURStatus(false).value) {
    KillRUR();
    hooks_.sleep(kKillPause);
  }
  logger.Info("Initiating RUR launch proceedure");
  std::string application = hooks_.app_path();
  auto info = [&logger](const std::string& message) { logger.Info(message); };
  if (auto error = createProcessAsUser(static_cast<uint32_t>(user.ID), application, "", command_line, additions, info)) {
    return base::Errorf("error invoking CreateProcessAsUserW: %w", *error);
  }
  return std::nullopt;
}

base::Status Launcher::LaunchRAAinUser(ddlogger::Logger, const User&, const std::string&, const EnvAdditions&) const {
  return base::Error("unimplemented");
}

base::Status Launcher::LaunchRAAinPrelogin(ddlogger::Logger, const std::unordered_map<std::string, std::any>&) const {
  return base::Error("unimplemented");
}

}  // namespace winsystem
