// The end of a remote-assist session, with the upload of the app's log.
#include <string>

#include "proto/session_mode.h"
#include "services/session_masters.h"
#include "services/session_state.h"

namespace services {
namespace {

// Ships the tail of the app's newest log file as one record, marked "file_logs" and with the ended
// session's "mode" on that record only; `ended` is the session config of the session that ended,
// read before the store was emptied.
void UploadLog(const SystemLauncher& launcher, ddlogger::Logger logger, const SessionStart& ended) {
  const std::string mode = proto::SessionModeName(ended.sessioninfo().mode());
  base::Result<std::string> tail = launcher.UploadLatestLogFile(mode);
  if (!tail) {
    logger.Error("Failed to upload the latest log file", tail.error());
    return;
  }
  logger.InfoWithOwnFields({{"file_logs", "true"}, {"mode", mode}}, *tail);
}

}  // namespace

base::Status sessionMasters::EndSessionMaster(const base::Context& ctx, const EndSession& end) {
  std::lock_guard lock(workflow_mu_);
  std::optional<ddlogger::Logger> logger = ddlogger::FromContext(ctx);
  if (!logger) return base::Error(kNoLoggerError);
  logger->WithFields({{"session_id", end.session_id()}});
  logger->Info("received session end request");

  std::shared_ptr<const SessionStart> active = GetSessionConfig();
  if (!active->has_sessioninfo()) {
    logger->Info("Active manual session detected");
    return std::nullopt;
  }
  if (end.session_id() != active->sessioninfo().session_id()) {
    logger->WithFields({{"active_session_id", active->sessioninfo().session_id()}});
    logger->Info("Active session detected");
    return std::nullopt;
  }

  if (auto err = tasks_.Start(
          [launcher = launcher_, upload_logger = *logger, active] { UploadLog(*launcher, upload_logger, *active); })) {
    logger->Error("Failed to upload the latest log file", *err);
  }

  winsystem::RURStatus running = launcher_->VerifyRURStatus(true);
  if (running.value || running.error) {
    logger->Info("kill rur");
    launcher_->KillRUR();
  }
  ResetSessionConfig();
  ResetUserLaunchToken();
  remoteAssistAPI_->ResetCookie();
  return std::nullopt;
}

}  // namespace services
