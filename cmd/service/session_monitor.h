// The Windows session monitor: follows the session notifications and, when the console passes to
// another Windows session (a console connect or an unlock) while a remote-assist session is
// active, kills the assist app and relaunches it in the new console session (silent and
// management mode) or ends the remote-assist session (prompted mode). It also logs the query to
// end the user session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "common/base/context.h"
#include "common/base/error.h"
#include "internal/ddlogger/logger.h"
#include "platform/session_notifications.h"
#include "services/background_tasks.h"
#include "services/remote_assist_api.h"
#include "services/session_masters.h"
#include "services/system_launcher.h"
#include "services/system_state.h"

namespace service {

// The administrator's text of the end sent when the console changes during a prompted session.
inline constexpr const char* kSwitchNotAllowedMessage =
    "Your Darera Vidodu session ended as switching users is not supported in Vuvi Vodovi mode.";

// The pause between attempts to subscribe to the session notifications: Windows refuses the
// subscription until Remote Desktop Services run, and a service may start before they do.
inline constexpr std::chrono::milliseconds kSubscribeRetryPause{5000};

// Subscribes a queue to the session notifications; the subscription delivers until destroyed.
using SessionSubscriber =
    std::function<base::Result<std::unique_ptr<platform::SessionSubscription>>(platform::SessionMessageQueue&)>;

// What the monitor works with; none null.
struct SessionMonitorParts {
  std::shared_ptr<ddlogger::Logger> logger;
  // Answers the active console session.
  std::shared_ptr<services::SystemState> system;
  std::shared_ptr<services::SystemLauncher> launcher;
  std::shared_ptr<services::RemoteAssistAPIInterface> remoteAssistAPI;
  // The session workflows: the relaunch and the end of a prompted session run under their lock.
  std::shared_ptr<services::sessionMasters> sessions;
  SessionSubscriber subscribe = platform::SubscribeSessionNotifications;
  std::chrono::milliseconds subscribeRetryPause = kSubscribeRetryPause;
};

class windowsSessionMonitor {
 public:
  // `stop` is the session stop signal: the handling task ends when it is raised.
  windowsSessionMonitor(SessionMonitorParts parts, std::stop_token stop);
  // Ends the handling task and waits for it and for the relaunch watches.
  ~windowsSessionMonitor();
  windowsSessionMonitor(const windowsSessionMonitor&) = delete;
  windowsSessionMonitor& operator=(const windowsSessionMonitor&) = delete;

  // Logs "calling register session notification...", starts the handling task and subscribes;
  // then holds the subscription until `life` ends (in the service: the life of the process).
  // A failed subscription is logged once as "could not register session notification" and tried
  // again after each subscribeRetryPause until it succeeds ("registered session notification"
  // then) or `life` ends; the handling task runs all the while. Call once.
  void StartWindowsSessionMonitor(std::stop_token life);

  // Handles one console connect or unlock, under the workflows' lock. Nothing happens without an
  // active session, without a stored console session, or when the console session is still the
  // stored one. Otherwise stores the new console session, kills the app and relaunches it
  // (silent, management or any other mode than prompted; "Could not relaunch RUR" on failure),
  // or in prompted mode ends the session with 309 and empties the session state and the cookies.
  void checkForRelaunch();

  // Starts the app in the Windows session `newID` for the session of `config`, with its IPC token
  // and the Datadog client token, watches it come up on a task of its own, and fetches and stores
  // a new launch token. Errors: "app launch failed : <e>"; "unable to call get launchtoken: <e>"
  // after ending the session with 306 and killing the app. `ctx` is not consulted.
  base::Status relaunchRAAinActiveConsole(const base::Context& ctx, int64_t newID,
                                          const services::SessionStart& config);

 private:
  // The handling task: takes each notification, acts on it and acknowledges it, until the session
  // stop signal is raised or `own` is requested.
  void handle(std::stop_token own);

  const SessionMonitorParts parts_;
  const std::stop_token stop_;
  platform::SessionMessageQueue queue_;
  services::BackgroundTasks watches_;
  std::jthread handling_;
};

}  // namespace service
