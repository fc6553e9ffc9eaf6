// The session workflows: the start of a remote-assist session (force connect, the choice of the
// Windows session, the launch of the assist app, the join and the launch token) and its end. They
// report what they do through the shipping logger found in the request context and keep what must
// outlive one directive in the process-wide session state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/base/thread_start.h"
#include "corvane/remote_assist_agent/session_info.pb.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/system/user.h"
#include "services/background_tasks.h"
#include "services/remote_assist_api.h"
#include "services/system_launcher.h"
#include "services/system_state.h"
#include "services/token_builder.h"

namespace services {

using corvane::remote_assist_agent::EndSession;
using corvane::remote_assist_agent::SessionInfo;
using corvane::remote_assist_agent::SessionStart;

// The pause after the clean-up step has waited for the old app to go.
inline constexpr std::chrono::milliseconds kCleanupPause{500};
// Launch-token requests of one start, made back to back.
inline constexpr int kLaunchTokenAttempts = 3;
// The bound of the app's kill that a failed start makes once the service began to stop; with the
// end call's own bound (kEndAfterStopLimit) it fits the stop's 5-second grace.
inline constexpr std::chrono::milliseconds kKillAfterStopLimit{2000};

// Session end codes sent to the remote-assist service.
inline constexpr uint32_t kEndNoUser = 300;
inline constexpr uint32_t kEndMultipleUsers = 301;
inline constexpr uint32_t kEndLocked = 302;
inline constexpr uint32_t kEndUserListFailed = 303;
inline constexpr uint32_t kEndJoinFailed = 305;
inline constexpr uint32_t kEndLaunchTokenFailed = 306;
inline constexpr uint32_t kEndTakenOver = 307;
inline constexpr uint32_t kEndLaunchFailed = 308;
// Sent by the session monitor when the console changes during a prompted session.
inline constexpr uint32_t kEndUserSwitchNotAllowed = 309;

// The administrator's text of kEndLaunchTokenFailed, filled with the Windows session number.
inline constexpr const char* kLaunchTokenFailedMessage = "Failed to launch the app in user %v session";

// The error of a workflow called with a request context that holds no shipping logger.
inline constexpr const char* kNoLoggerError = "no shipping logger in the request context";

// What tests replace; production uses the defaults.
struct SessionMasterOptions {
  // Waits out kCleanupPause; empty: sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts the threads of the launch watch and the log upload.
  base::ThreadStarter startThread = base::StartThread;
  // Ends when the service begins to stop; the default never ends. A start in progress then goes
  // no further than its next step, ends the session through that step's failure path and skips
  // the clean-up's waits.
  base::Context stopping = base::Context();
};

class sessionMasters {
 public:
  sessionMasters(std::shared_ptr<SystemState> monitor, std::shared_ptr<SystemLauncher> launcher,
                 std::shared_ptr<RemoteAssistAPIInterface> remoteAssistAPI, std::shared_ptr<tokenBuilder> builder,
                 SessionMasterOptions options = {});
  // Waits for the launch watches and log uploads still running.
  ~sessionMasters();
  sessionMasters(const sessionMasters&) = delete;
  sessionMasters& operator=(const sessionMasters&) = delete;

  // Starts the session `info` (never null): ends an active session (307) and cleans up, chooses
  // the Windows session, signs the IPC token, installs the session config, launches the app there,
  // joins, fetches and stores the launch token, and in silent mode sends the secure attention
  // sequence when the console session has nobody logged on. A failure ends the session at the
  // remote-assist service with its code (except a failed IPC token) and is returned. Once `ctx` or
  // the stopping context has ended, the launch, the join and each launch-token request fail with
  // that context's error before they begin (a stop between steps). `ctx` must hold the shipping
  // logger; the session fields are added to it.
  base::Status UpdateSessionMaster(const base::Context& ctx, std::shared_ptr<const SessionInfo> info);

  // Ends the active session when `end` names it: ships the tail of the app's log on a task of its
  // own, ends the app if it runs (or when that cannot be told) and empties the session config, the
  // launch token and the cookies. Another or no active session is only logged. Never fails while
  // `ctx` holds the shipping logger.
  base::Status EndSessionMaster(const base::Context& ctx, const EndSession& end);

  // Runs `fn` under the lock that serialises the workflows, for other changes of the session (the
  // relaunch after a console switch, the end of a prompted session) that must not interleave with
  // a start or an end. `fn` must not call the workflows.
  void RunExclusive(const std::function<void()>& fn);

 private:
  // Force connect: ends an active session with 307 for the initiator of `info`, then cleans up.
  void InitiateForceConnectWorkflow(const base::Context& ctx, const SessionInfo& info);
  // Ends the app, empties the session config, launch token and cookies, waits for the app to go.
  void cleanupSessionMaster(const base::Context& ctx);
  // The one unlocked logged-on user; ends the session with 300 to 303 otherwise.
  base::Result<winsystem::User> getUserForPromptedAssist(const base::Context& ctx, const SessionInfo& info);
  // The console session; ends the session with 303, or 300 when nobody is logged on and the
  // console session number is 0.
  base::Result<winsystem::User> getUserForSilentAssist(const base::Context& ctx, const SessionInfo& info);
  // LaunchRUR with "ddClientToken" and "ipctoken" added to the app's environment.
  base::Status launchRURApp(const winsystem::User& user, const std::string& command_line, const std::string& ipc_token,
                            const std::string& dd_client_token, ddlogger::Logger logger);
  // Fresh cookies, the session's token and base URL, then the join.
  base::Status joinSession(const base::Context& ctx, const SessionInfo& info);
  // Up to kLaunchTokenAttempts requests, the first success wins.
  base::Result<std::string> getLaunchToken(const base::Context& ctx, const SessionInfo& info,
                                           const winsystem::User& user);
  // The error of the stop when the service began to stop or `ctx` has ended; none otherwise.
  base::Status stopped(const base::Context& ctx) const;
  // Sends the secure attention sequence when the session of `user` has nobody logged on.
  void checkUnlock(const base::Context& ctx, const SessionInfo& info, const winsystem::User& user);
  // Ends the session at the remote-assist service with `code` and `message`; once that succeeded,
  // ends the app when `kill` is set (within kKillAfterStopLimit once the service began to stop).
  // The failed request's error is logged and returned.
  base::Status endSession(const base::Context& ctx, const SessionInfo& info, uint32_t code, const std::string& message,
                          bool kill);

  const std::shared_ptr<SystemState> monitor_;
  const std::shared_ptr<SystemLauncher> launcher_;
  const std::shared_ptr<RemoteAssistAPIInterface> remoteAssistAPI_;
  const std::shared_ptr<tokenBuilder> tokenBuilder_;
  const std::function<void(std::chrono::milliseconds)> sleep_;
  const base::Context stopping_;

  // Held by UpdateSessionMaster, EndSessionMaster and RunExclusive for their whole run, so that
  // an end cannot miss a session whose start is still on its way. Lock order: this lock first;
  // while it is held, the session state's item locks, the API client's lock, the shipping
  // logger's mutex and the background tasks' list lock are taken, each briefly, and none of those
  // is held by anyone who then takes this one. The launch watch and the log upload never take it.
  std::mutex workflow_mu_;
  BackgroundTasks tasks_;
};

// The session workflows over the four components (none null).
std::shared_ptr<sessionMasters> NewSessionMaster(std::shared_ptr<SystemState> monitor,
                                                 std::shared_ptr<SystemLauncher> launcher,
                                                 std::shared_ptr<RemoteAssistAPIInterface> remoteAssistAPI,
                                                 std::shared_ptr<tokenBuilder> builder,
                                                 SessionMasterOptions options = {});

}  // namespace services
