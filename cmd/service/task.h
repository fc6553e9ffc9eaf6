// The agent task: Start builds and wires every component of the service in a fixed order, waits
// for the device agent, starts the local IPC server and the session monitor, and serves the device
// agent's directives until Stop.
#pragma once

#include <grpcpp/impl/codegen/channel_interface.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "cmd/service/session_handlers.h"
#include "cmd/service/session_monitor.h"
#include "cmd/service/task_steps.h"
#include "common/base/context.h"
#include "common/base/error.h"
#include "common/log/logger.h"
#include "internal/svcmgr/task.h"

namespace service {

// The launcher's error when the assist app is not installed.
inline constexpr const char* kRurLaunchFailureMessage = "Darera vidodu executable not found";
// How often Stop's wait for the end of Start looks whether its context has been cancelled.
inline constexpr std::chrono::milliseconds kStartEndCheckInterval{50};

class task : public svcmgr::Task {
 public:
  // `fileLogger` is the entry's file logger: it reports the first failure to load the
  // configuration and becomes the configuration's logger.
  explicit task(std::shared_ptr<common::logging::Logger> fileLogger, TaskSteps steps = {});
  // Start must have returned.
  ~task() override;
  task(const task&) = delete;
  task& operator=(const task&) = delete;

  // Loads the configuration (logged once on failure, then tried again every 5 seconds), makes the
  // shipping logger and logs "starting task", waits for the device agent (logged once, checked
  // every 2 seconds), dials it, makes the API client, the token builder, the session workflows
  // and the directive server with the two session paths bound, starts the local IPC server and
  // the session monitor, and serves directives. Returns no error after Stop (also when Stop came
  // during a wait or the wiring), or the error of the step that failed. Call once.
  base::Status Start() override;

  // Raises the session stop signal, ends Start's waits, aborts the remote-assist calls in flight,
  // stops the directive server (which waits for the running directive handlers), waits for Start
  // to return, so that nothing it logs comes after the stop, and flushes the shipping logger, each
  // wait bounded by `ctx`. Returns no error. Safe in every phase of Start, also before it.
  base::Status Stop(const base::Context& ctx) override;

  // Raises the session stop signal: the session monitor's handling task ends. Never waits.
  void StopWindowsSessionMonitor();

 private:
  // Start's steps.
  base::Status start();
  // Waits until Start has returned (or was never called), or `ctx` has ended.
  void awaitStartEnd(const base::Context& ctx);
  // Loads the configuration until it loads; false when Stop came first.
  bool loadConfig();
  // Waits until the device agent is up; false when Stop came first.
  bool waitForAgent();

  const std::shared_ptr<common::logging::Logger> fileLogger_;
  const TaskSteps steps_;
  // Ended by Stop: Start's waits and every call of the remote-assist API client end with it.
  const base::Context stopping_;
  // The session stop signal.
  std::stop_source sessionStop_;

  // Set by Start before anything that reads them runs; never replaced. They live as long as the
  // task, which in the service is until the process ends.
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<ddlogger::Logger> logger_;
  std::shared_ptr<winsystem::Monitor> systemMonitor_;
  std::shared_ptr<winsystem::Launcher> systemLauncher_;
  std::shared_ptr<grpc::ChannelInterface> conn_;
  std::shared_ptr<services::RemoteAssistAPI> remoteAssistAPI_;
  std::shared_ptr<token::Builder> tokenBuilder_;
  std::shared_ptr<services::sessionMasters> sessions_;
  std::unique_ptr<localgrpc::Server> localServer_;
  std::unique_ptr<windowsSessionMonitor> sessionMonitor_;
  std::jthread sessionMonitorTask_;

  std::mutex mu_;  // guards srv_ and the setting of logger_: Stop reads them while Start sets them
  std::unique_ptr<directives::Server> srv_;

  std::mutex startMu_;
  std::condition_variable startEnded_;
  bool startRunning_ = false;  // guarded by startMu_
};

}  // namespace service
