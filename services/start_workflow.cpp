// The start of a remote-assist session, with force connect, the clean-up step and the end of a
// failed start.
#include <string>
#include <utility>
#include <vector>

#include "common/base/format.h"
#include "common/environment/environment.h"
#include "internal/service/system/command/command_line.h"
#include "proto/session_mode.h"
#include "services/session_masters.h"
#include "services/session_state.h"

namespace services {
namespace {

using winsystem::User;

constexpr const char* kPromptedMode = "SESSION_MODE_PROMPTED";
constexpr const char* kSilentMode = "SESSION_MODE_SILENT";

// What the administrator reads for each end code.
constexpr const char* kNoUserMessage =
    "Failed to launch the app on the device (user has not logged in the device). Notify the user to login into "
    "device and try again.";
constexpr const char* kMultipleUsersMessage =
    "Failed to launch the app on the device (multiple users are logged in the device).";
constexpr const char* kLockedMessage =
    "Failed to launch the app on the device (the device is locked). Notify the user to unlock the device and try "
    "again.";
constexpr const char* kUserListFailedMessage =
    "Failed to launch the app on the device (an internal error occurred on the device).";
constexpr const char* kJoinFailedMessage = "Failed to launch the app on the device";
constexpr const char* kTakenOverMessage =
    "Your Darera Vidodu session has ended.\nAnother administrator (%v) has initiated a new session with this device, "
    "which has terminated your current session.";
constexpr const char* kLaunchFailedMessage = "Failed to launch the app on the device with error (%v).";
constexpr const char* kNotInstalledReason = "Darera vidodu executable not found";
constexpr const char* kLaunchFailedReason = "internal agent error";

// The shipping logger of a request context that the workflow's entry found to hold one.
ddlogger::Logger Log(const base::Context& ctx) { return *ddlogger::FromContext(ctx); }

std::string Mode(const SessionInfo& info) { return proto::SessionModeName(info.mode()); }

}  // namespace

base::Status sessionMasters::UpdateSessionMaster(const base::Context& request_ctx,
                                                 std::shared_ptr<const SessionInfo> info) {
  std::lock_guard lock(workflow_mu_);
  std::optional<ddlogger::Logger> logger = ddlogger::FromContext(request_ctx);
  if (!logger) return base::Error(kNoLoggerError);
  const std::string mode = Mode(*info);
  logger->WithFields({{"mode", mode},
                      {"session_initiator_name", info->session_initiator_name()},
                      {"valid_until", std::to_string(info->valid_until())},
                      {"organization_id", info->organization_id()},
                      {"session_id", info->session_id()}});
  const base::Context ctx = ddlogger::NewContext(request_ctx, *logger);
  logger->Info("Received New Session Directive");

  const std::string command_line = winsystem::RURCommandLine({
      .session_id = info->session_id(),
      .mode = mode,
      .valid_until = info->valid_until(),
      .initiator_name = info->session_initiator_name(),
      .initiator_email = info->session_initiator_email(),
      .organization_id = info->organization_id(),
  });
  const std::string dd_client_token = environment::GetEnv(ddlogger::kAPIKeyVariable).value_or("");

  if (!launcher_->DoesExeExist()) {
    logger->Info("RUR application does not exist");
    endSession(ctx, *info, kEndLaunchFailed, base::Sprintf(kLaunchFailedMessage, kNotInstalledReason), false);
    return base::Error("RUR application does not exist");
  }

  logger->Info("Force Connect mode");
  InitiateForceConnectWorkflow(ctx, *info);

  base::Result<User> user =
      mode == kPromptedMode ? getUserForPromptedAssist(ctx, *info) : getUserForSilentAssist(ctx, *info);
  if (!user) return std::move(user).error();

  base::Result<std::string> ipc_token = tokenBuilder_->GenerateJWT(info->session_id());
  if (!ipc_token) {
    logger->Error("error generating ipc token", ipc_token.error());
    return base::Error("error generating JWT token");
  }

  NewSessionConfig(info, *ipc_token);

  logger->WithFields({{"user_context", std::to_string(user->ID)}});
  logger->Info("launching RUR app");
  base::Status launched = stopped(ctx);
  if (!launched) launched = launchRURApp(*user, command_line, *ipc_token, dd_client_token, *logger);
  if (auto err = launched) {
    endSession(ctx, *info, kEndLaunchFailed, base::Sprintf(kLaunchFailedMessage, kLaunchFailedReason), false);
    logger->Error("Failed to launch electron application", *err);
    return base::Errorf("app launch failed, %w", *err);
  }

  UpdateWinConsoleSession(user->ID);

  if (auto err = tasks_.Start([launcher = launcher_, watch_logger = *logger] { WatchLaunch(*launcher, watch_logger); })) {
    logger->Error("Failed to get RUR active status", *err);
  }

  logger->Info("joining the session from dedaru");
  if (auto err = joinSession(ctx, *info)) {
    endSession(ctx, *info, kEndJoinFailed, kJoinFailedMessage, true);
    return base::Errorf("unable to join session %w", *err);
  }

  logger->Info("obtain launchToken for the user");
  base::Result<std::string> launch_token = getLaunchToken(ctx, *info, *user);
  if (!launch_token) {
    endSession(ctx, *info, kEndLaunchTokenFailed, base::Sprintf(kLaunchTokenFailedMessage, user->ID), true);
    return base::Errorf("unable to get launchtoken %w", launch_token.error());
  }

  UpdateUserLaunchToken(*launch_token);

  if (mode == kSilentMode) checkUnlock(ctx, *info, *user);
  return std::nullopt;
}

void sessionMasters::InitiateForceConnectWorkflow(const base::Context& ctx, const SessionInfo& info) {
  std::shared_ptr<const SessionStart> active = GetSessionConfig();
  if (active->has_sessioninfo()) {
    ddlogger::Logger logger = Log(ctx);
    const std::string& old_session = active->sessioninfo().session_id();
    logger.WithFields({{"session_taken_over", old_session}});
    logger.Info("Force Connect mode: Ending the active session");
    if (auto err = remoteAssistAPI_->EndSession(old_session, kEndTakenOver,
                                                base::Sprintf(kTakenOverMessage, info.session_initiator_email()))) {
      logger.Error("error in EndSession API call ", *err);
    }
  }
  cleanupSessionMaster(ctx);
}

void sessionMasters::cleanupSessionMaster(const base::Context& ctx) {
  ddlogger::Logger logger = Log(ctx);
  logger.Info("received session cleanup request");
  const bool stopping = stopped(ctx).has_value();
  if (stopping) {
    launcher_->KillRURWithin(kKillAfterStopLimit);
  } else {
    launcher_->KillRUR();
  }
  ResetSessionConfig();
  ResetUserLaunchToken();
  remoteAssistAPI_->ResetCookie();
  // Waiting for the old app to go only delays a start that will not go on.
  if (stopping) return;
  winsystem::RURStatus gone = launcher_->PollRURStatus(false);
  if (!gone.value || gone.error) {
    logger.submitLog("error", "Failed to clean up RUR application in check mode", gone.error);
  }
  sleep_(kCleanupPause);
}

base::Result<User> sessionMasters::getUserForPromptedAssist(const base::Context& ctx, const SessionInfo& info) {
  base::Result<std::vector<User>> users = monitor_->GetLoggedInUsers();
  if (!users) {
    endSession(ctx, info, kEndUserListFailed, kUserListFailedMessage, false);
    return std::move(users).error();
  }
  if (users->empty()) {
    endSession(ctx, info, kEndNoUser, kNoUserMessage, false);
    return base::Error("no user is logged on");
  }
  std::vector<User> unlocked = monitor_->GetScreenUnlockedUsers(*users);
  if (unlocked.size() == 1) return unlocked.front();
  if (unlocked.empty()) {
    endSession(ctx, info, kEndLocked, kLockedMessage, false);
    return base::Error("no user is currently active");
  }
  endSession(ctx, info, kEndMultipleUsers, kMultipleUsersMessage, false);
  return base::Error("multiple users currently logged-in");
}

base::Result<User> sessionMasters::getUserForSilentAssist(const base::Context& ctx, const SessionInfo& info) {
  base::Result<std::vector<User>> users = monitor_->GetLoggedInUsers();
  if (!users) {
    endSession(ctx, info, kEndUserListFailed, kUserListFailedMessage, false);
    return std::move(users).error();
  }
  const uint32_t console = monitor_->GetActiveConsoleSessionID();
  if (!users->empty() || console != 0) return User{.ID = console, .IsScreenUnlocked = false};
  endSession(ctx, info, kEndNoUser, kNoUserMessage, false);
  return base::Error("no user is logged on");
}

base::Status sessionMasters::launchRURApp(const User& user, const std::string& command_line,
                                          const std::string& ipc_token, const std::string& dd_client_token,
                                          ddlogger::Logger logger) {
  return launcher_->LaunchRUR(std::move(logger), user, command_line,
                              {{"ddClientToken", dd_client_token}, {"ipctoken", ipc_token}});
}

base::Status sessionMasters::joinSession(const base::Context& ctx, const SessionInfo& info) {
  if (base::Status err = stopped(ctx)) return err;
  remoteAssistAPI_->ResetCookie();
  remoteAssistAPI_->SetToken(info.token());
  if (auto err = remoteAssistAPI_->SetNewBaseURLFromToken(info.token())) {
    return base::Errorf("err parsing token: %w", *err);
  }
  if (auto err = remoteAssistAPI_->JoinSession(info.session_id())) {
    Log(ctx).Error("Error in Join API call", *err);
    return err;
  }
  return std::nullopt;
}

base::Result<std::string> sessionMasters::getLaunchToken(const base::Context& ctx, const SessionInfo& info,
                                                         const User& user) {
  std::optional<base::Error> last;
  for (int attempt = 0; attempt < kLaunchTokenAttempts; ++attempt) {
    if (base::Status err = stopped(ctx)) {
      last = std::move(*err);
      break;
    }
    base::Result<std::string> token = remoteAssistAPI_->GetLaunchToken(info.session_id(), std::to_string(user.ID));
    if (token) return token;
    last = std::move(token).error();
  }
  return base::Errorf("unable to call get launchtoken: %w", *last);
}

void sessionMasters::checkUnlock(const base::Context& ctx, const SessionInfo& info, const User& user) {
  ddlogger::Logger logger = Log(ctx);
  base::Result<std::vector<User>> users = monitor_->GetLoggedInUsers();
  bool console_logged_on = false;
  for (const User& logged_on : users ? *users : std::vector<User>{}) {
    logger.WithFields({{"mode", Mode(info)},
                       {"session_initiator_name", info.session_initiator_name()},
                       {"activeConsoleSessionId", std::to_string(user.ID)},
                       {"itr_session_id", std::to_string(logged_on.ID)}});
    logger.Info("Check if Unlock system by sending SAS is needed");
    if (logged_on.ID == user.ID) console_logged_on = true;
  }
  if (console_logged_on) return;
  logger.WithFields({{"mode", Mode(info)}, {"session_initiator_name", info.session_initiator_name()}});
  logger.Info("Attempt to Unlock system by sending SAS");
  if (auto err = launcher_->UnlockSystem()) logger.Error("Could not unlock windows by sending SAS ", *err);
}

base::Status sessionMasters::endSession(const base::Context& ctx, const SessionInfo& info, uint32_t code,
                                        const std::string& message, bool kill) {
  ddlogger::Logger logger = Log(ctx);
  logger.WithFields({{"end_reason", message}});
  logger.Info("ending the session");
  remoteAssistAPI_->SetToken(info.token());
  if (auto err = remoteAssistAPI_->EndSession(info.session_id(), code, message)) {
    logger.Error("error in EndSession API call ", *err);
    return err;
  }
  if (kill && stopped(ctx)) {
    launcher_->KillRURWithin(kKillAfterStopLimit);
  } else if (kill) {
    launcher_->KillRUR();
  }
  return std::nullopt;
}

}  // namespace services
