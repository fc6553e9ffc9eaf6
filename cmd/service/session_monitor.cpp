/*
 * Follows console switches on Windows and keeps the assist app in step with them. A subscription
 * feeds queue_, the handling task takes messages from it in turn, and a console connect or unlock
 * goes on to checkForRelaunch, which either relaunches the app through relaunchRAAinActiveConsole
 * or ends the session. Both run under the workflows' lock, because they read and change session
 * state. StartWindowsSessionMonitor occupies its calling thread, since the subscription lives on
 * that thread's stack.
 */
#include "cmd/service/session_monitor.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "common/base/format.h"
#include "common/base/panic.h"
#include "common/environment/environment.h"
#include "internal/service/system/command/command_line.h"
#include "proto/session_mode.h"
#include "services/session_state.h"

namespace service {

using services::SessionInfo;

windowsSessionMonitor::windowsSessionMonitor(SessionMonitorParts parts, std::stop_token stop)
    : parts_(std::move(parts)), stop_(std::move(stop)) {}

// Members go in reverse order of declaration, so handling_ is stopped and joined first, while
// queue_, watches_ and parts_ still exist.
windowsSessionMonitor::~windowsSessionMonitor() = default;

void windowsSessionMonitor::StartWindowsSessionMonitor(std::stop_token life) {
  parts_.logger->Info("calling register session notification...");
  handling_ = std::jthread([this](std::stop_token own) { base::Guard([&] { handle(own); }); });
  // Nobody notifies this condition variable; it serves as a sleep that `life` can cut short, and
  // the false predicates keep spurious wakeups from ending it early.
  std::mutex mu;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mu);
  bool failed = false;
  for (;;) {
    auto subscription = parts_.subscribe(queue_);
    if (subscription) {
      if (failed) parts_.logger->Info("registered session notification");
      never_notified.wait(lock, life, [] { return false; });
      return;
    }
    // Logged once: until Remote Desktop Services run, every attempt fails the same way.
    if (!failed) parts_.logger->Error("could not register session notification", subscription.error());
    failed = true;
    never_notified.wait_for(lock, life, parts_.subscribeRetryPause, [] { return false; });
    if (life.stop_requested()) return;
  }
}

void windowsSessionMonitor::handle(std::stop_token own) {
  // Receive takes one token, so the two stop requests are merged into `ended`. A stop_callback on
  // a token already stopped runs in its constructor, so a signal raised before the start ends the
  // loop before its first Receive.
  std::stop_source ended;
  std::stop_callback on_own(own, [&] { ended.request_stop(); });
  std::stop_callback on_signal(stop_, [&] { ended.request_stop(); });
  while (!ended.stop_requested()) {
    std::optional<platform::SessionDelivery> delivery = queue_.Receive(ended.get_token());
    if (!delivery) return;
    const platform::SessionMessage& message = delivery->message();
    if (message.kind == platform::kQueryEndSessionMessage) {
      parts_.logger->Info("log off or shutdown event received");
    } else if (message.kind == platform::kSessionChangeMessage &&
               (message.first == platform::kConsoleConnectEvent || message.first == platform::kSessionUnlockEvent)) {
      checkForRelaunch();
    }
    // Comes after the work, so whoever delivered the message is held until the relaunch or the end
    // is through.
    delivery->Acknowledge();
  }
}

void windowsSessionMonitor::checkForRelaunch() {
  parts_.sessions->RunExclusive([this] {
    std::shared_ptr<const services::SessionStart> config = services::GetSessionConfig();
    const int64_t stored = services::GetWinConsoleSession();
    if (!config->has_sessioninfo() || stored == 0) return;
    const SessionInfo& info = config->sessioninfo();
    ddlogger::Logger& logger = *parts_.logger;
    // The fields go on the shared logger before the comparison below, so they stay on it even when
    // the console has not changed.
    logger.WithFields({{"organization_id", info.organization_id()}, {"session_id", info.session_id()}});

    const int64_t active = parts_.system->GetActiveConsoleSessionID();
    if (active == stored) return;
    // Stored before the launch and kept if that fails: with 1 stored and 2 active, a second
    // notification finds 2 equal to 2 and does nothing.
    services::UpdateWinConsoleSession(active);
    parts_.launcher->KillRUR();

    if (info.mode() != SessionInfo::SESSION_MODE_PROMPTED) {
      logger.WithFields({{"new_win_session", std::to_string(active)}});
      logger.Info("Launching RUR in new session");
      if (base::Status err = relaunchRAAinActiveConsole(base::Context::Background(), active, *config)) {
        logger.Error("Could not relaunch RUR", *err);
      }
      return;
    }

    logger.Info("Attempting to relaunch RUR in new session in Prompted Mode. Not Allowed. Ending Session");
    // The end is sent while the cookies are still there; a failure is logged and the state is
    // emptied regardless.
    if (base::Status err = parts_.remoteAssistAPI->EndSession(info.session_id(), services::kEndUserSwitchNotAllowed,
                                                              kSwitchNotAllowedMessage)) {
      logger.Error("Failed to end session", *err);
    }
    services::ResetSessionConfig();
    services::ResetWinConsoleSession();
    services::ResetUserLaunchToken();
    parts_.remoteAssistAPI->ResetCookie();
  });
}

base::Status windowsSessionMonitor::relaunchRAAinActiveConsole(const base::Context&, int64_t newID,
                                                               const services::SessionStart& config) {
  const winsystem::User user{.ID = newID, .IsScreenUnlocked = false};
  const SessionInfo& info = config.sessioninfo();
  const std::string mode = proto::SessionModeName(info.mode());
  const std::string command_line = winsystem::RURCommandLine({
      .session_id = info.session_id(),
      .mode = mode,
      .valid_until = info.valid_until(),
      .initiator_name = info.session_initiator_name(),
      .initiator_email = info.session_initiator_email(),
      .organization_id = info.organization_id(),
  });
  ddlogger::Logger& logger = *parts_.logger;
  logger.WithFields({{"mode", mode},
                     {"session_initiator_name", info.session_initiator_name()},
                     {"valid_until", std::to_string(info.valid_until())},
                     {"organization_id", info.organization_id()},
                     {"session_id", info.session_id()},
                     {"win_session_id", std::to_string(newID)}});
  const winsystem::EnvAdditions additions{
      {"ipctoken", config.ipctoken()},
      {"ddClientToken", environment::GetEnv(ddlogger::kAPIKeyVariable).value_or("")},
  };
  logger.Info("ReLaunching RUR");
  if (base::Status err = parts_.launcher->LaunchRUR(logger, user, command_line, additions)) {
    logger.Error("app launch failed ", *err);
    return base::Errorf("app launch failed : %w", *err);
  }
  // The watch holds its own copies of the launcher pointer and the logger and runs on another
  // task, so the workflows' lock is not kept while the app comes up.
  watches_.Start([launcher = parts_.launcher, watch_logger = logger] { services::WatchLaunch(*launcher, watch_logger); });

  // Emptied before the request, so the old token cannot be read during it or remain when it fails.
  // A failed launch has returned above and leaves the old token stored.
  services::ResetUserLaunchToken();
  base::Result<std::string> launch_token = parts_.remoteAssistAPI->GetLaunchToken(info.session_id(), std::to_string(newID));
  if (!launch_token) {
    parts_.remoteAssistAPI->EndSession(info.session_id(), services::kEndLaunchTokenFailed,
                                       base::Sprintf(services::kLaunchTokenFailedMessage, newID));
    parts_.launcher->KillRUR();
    return base::Errorf("unable to call get launchtoken: %w", launch_token.error());
  }
  services::UpdateUserLaunchToken(*launch_token);
  return std::nullopt;
}

}  // namespace service
