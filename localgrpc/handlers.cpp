/*
 * Does the work behind the service's calls: waits for the session's launch token, has the launcher
 * unlock the system, and turns Register down.
 */
#include <grpcpp/support/status_code_enum.h>

#include <thread>

#include "internal/ddlogger/logger.h"
#include "internal/service/system/launcher.h"
#include "localgrpc/server.h"

namespace localgrpc {

base::Result<corvane::remote_assist_agent::UserLaunchToken> Server::GetLaunchToken() const {
  // The app is launched before its launch token is fetched, so its first call may come early.
  const auto start = options_.now();
  std::string token;
  // The time is checked before each read, so a window of zero fails without asking the session,
  // and the last sleep may overrun the window by up to one poll.
  while (options_.now() - start < options_.launch_token_window) {
    token = session_->UserLaunchToken();
    if (!token.empty()) break;
    // With both `now` and `sleep` supplied, the wait can run on a simulated clock.
    if (options_.sleep) {
      options_.sleep(options_.launch_token_poll);
    } else {
      std::this_thread::sleep_for(options_.launch_token_poll);
    }
  }
  if (token.empty()) {
    base::Error err("unable to get valid launchToken");
    logger_->Error("userLaunchToken not available", err);
    return err;
  }
  corvane::remote_assist_agent::UserLaunchToken reply;
  reply.set_token(token);
  return reply;
}

base::Status Server::SendSas() const {
  if (auto err = launcher_->UnlockSystem()) return *err;
  return std::nullopt;
}

base::Status Server::Register() const {
  return base::Error("not implemented").WithCode(grpc::StatusCode::UNIMPLEMENTED);
}

}  // namespace localgrpc
