// What the agent task's Start builds its components with, and how long it pauses: every member
// holds its production value; tests replace members to run Start against fakes and short pauses.
#pragma once

#include <grpcpp/impl/codegen/channel_interface.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cmd/service/dial.h"
#include "cmd/service/session_monitor.h"
#include "common/base/error.h"
#include "common/config/client.h"
#include "common/log/logger.h"
#include "internal/ddlogger/logger.h"
#include "platform/identity.h"
#include "internal/service/config/config.h"
#include "internal/service/directives/server.h"
#include "internal/service/system/launcher.h"
#include "internal/service/system/monitor.h"
#include "internal/utility/token/builder.h"
#include "localgrpc/server.h"
#include "services/remote_assist_api.h"
#include "services/session_masters.h"
#include "services/system_launcher.h"
#include "services/system_state.h"
#include "services/token_builder.h"

namespace service {

// The pause before loading the configuration again after a failure.
inline constexpr std::chrono::seconds kConfigRetryInterval{5};
// The pause between two checks whether the device agent is up.
inline constexpr std::chrono::seconds kAgentCheckInterval{2};

// What the session workflows and the session monitor see of the monitor and the launcher.
struct WorkflowSystem {
  std::shared_ptr<services::SystemState> state;
  std::shared_ptr<services::SystemLauncher> launcher;
};

struct TaskSteps {
  // Loads the configuration; the file logger is the entry's, which becomes the configuration's.
  std::function<config::NewResult(std::shared_ptr<common::logging::Logger>)> loadConfig =
      [](std::shared_ptr<common::logging::Logger> file_logger) { return config::New(std::move(file_logger)); };
  std::chrono::nanoseconds configRetry = kConfigRetryInterval;

  // Makes the shipping logger with the service's source and service name.
  std::function<std::shared_ptr<ddlogger::Logger>(const config::Config&)> newLogger = [](const config::Config& cfg) {
    return ddlogger::NewLogger(base::Context::Background(), cfg, ddlogger::kServiceSource, ddlogger::kServiceName);
  };
  // The computer's host name; empty when it cannot be read.
  std::function<std::string()> hostName = platform::HostName;

  // None when the device agent is up.
  std::function<base::Status(const winsystem::Monitor&)> agentStatus = [](const winsystem::Monitor& monitor) {
    return monitor.GetCVAStatus();
  };
  std::chrono::nanoseconds agentCheck = kAgentCheckInterval;

  // Dials the device agent with its client settings.
  std::function<base::Result<std::shared_ptr<grpc::ChannelInterface>>(
      const std::shared_ptr<const common::config::Client>&)>
      dial = [](const std::shared_ptr<const common::config::Client>& client)
      -> base::Result<std::shared_ptr<grpc::ChannelInterface>> {
    base::Result<std::shared_ptr<grpc::Channel>> channel = connectForPlatform(*client);
    if (!channel) return std::move(channel).error();
    return std::shared_ptr<grpc::ChannelInterface>(*channel);
  };

  // The remote-assist API client's options; the task sets `abort` to its own stop context.
  services::RemoteAssistAPIOptions api;

  std::function<base::Result<std::shared_ptr<token::Builder>>()> newTokenBuilder = [] {
    return token::NewTokenBuilder();
  };

  // The workflows' and the session monitor's view of the monitor and launcher.
  std::function<WorkflowSystem(std::shared_ptr<winsystem::Monitor>, std::shared_ptr<winsystem::Launcher>)>
      workflowSystem = [](std::shared_ptr<winsystem::Monitor> monitor, std::shared_ptr<winsystem::Launcher> launcher) {
        return WorkflowSystem{services::SystemStateOf(std::move(monitor)),
                              services::SystemLauncherOf(std::move(launcher))};
      };
  services::SessionMasterOptions sessions;

  directives::Options directives;
  localgrpc::ServerOptions localServer;
  SessionSubscriber subscribe = platform::SubscribeSessionNotifications;
};

}  // namespace service
