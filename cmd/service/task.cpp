/*
 * Brings the service up step by step and takes it down again. Start loads the configuration, waits
 * for the agent, connects, builds the session workflows, the local server and the session monitor,
 * and finishes with the directive server's Run. Stop is made to be called from another thread
 * while Start is under way: it raises the stop signals, stops the server if there is one and waits
 * for Start to return. The two share srv_ and logger_ under mu_, and startRunning_ under startMu_.
 */
#include "cmd/service/task.h"

#include <string>
#include <utility>

#include "common/base/format.h"
#include "common/base/panic.h"
#include "internal/service/config/defaults.h"
#include "services/session_reader.h"

namespace service {
namespace {

// The folder of the remote-assist settings file as built in, whatever the environment says: the
// local IPC server keeps its private key there.
std::string ConfigDirectory() {
  const std::string path = config::ServiceDefaults().at("remoteassistconfigpath").get<std::string>();
  // Cuts at the last separator of either kind, so C:\data\x.json gives C:\data. Without a
  // separator find_last_of yields npos and the whole path is returned.
  return path.substr(0, path.find_last_of("\\/"));
}

}  // namespace

task::task(std::shared_ptr<common::logging::Logger> fileLogger, TaskSteps steps)
    : fileLogger_(std::move(fileLogger)), steps_(std::move(steps)) {}

task::~task() = default;

base::Status task::Start() {
  {
    std::lock_guard lock(startMu_);
    startRunning_ = true;
  }
  // Clears the flag on every way out of start(), an exception included, and wakes awaitStartEnd
  // once the lock is free.
  struct MarkEnded {
    task& t;
    ~MarkEnded() {
      {
        std::lock_guard lock(t.startMu_);
        t.startRunning_ = false;
      }
      t.startEnded_.notify_all();
    }
  } mark_ended{*this};
  return start();
}

base::Status task::start() {
  // A stop during one of the waits is a normal end, so it is returned as no error.
  if (!loadConfig()) return std::nullopt;

  {
    std::lock_guard lock(mu_);
    logger_ = steps_.newLogger(*cfg_);
  }
  if (std::string host = steps_.hostName(); !host.empty()) {
    logger_->WithFields({{"user_host_name", host},
                         {"uid", "-1"},
                         {"pid", std::to_string(platform::ProcessId())},
                         {"hostname", host}});
  }
  logger_->WithFields({{"os_family", "windows"}});
  logger_->Info("starting task");

  systemMonitor_ = std::make_shared<winsystem::Monitor>();
  systemLauncher_ = std::make_shared<winsystem::Launcher>(winsystem::RunCommand, kRurLaunchFailureMessage);

  if (!waitForAgent()) return std::nullopt;

  base::Result<std::shared_ptr<grpc::ChannelInterface>> conn = steps_.dial(cfg_->CvAgent());
  if (!conn) {
    logger_->Error("could not connect to agent", conn.error());
    return base::Errorf("could not connect to agent: %w", conn.error());
  }
  conn_ = *conn;

  services::RemoteAssistAPIOptions api = steps_.api;
  api.abort = stopping_;
  remoteAssistAPI_ = services::NewRemoteAssistAPI(cfg_->RemoteAssist(), cfg_->SerialNo(), std::move(api));

  base::Result<std::shared_ptr<token::Builder>> builder = steps_.newTokenBuilder();
  if (!builder) {
    logger_->Error("could not init token builder", builder.error());
    return base::Errorf("could not init to agent: %w", builder.error());
  }
  tokenBuilder_ = *builder;

  const WorkflowSystem system = steps_.workflowSystem(systemMonitor_, systemLauncher_);
  services::SessionMasterOptions sessions = steps_.sessions;
  sessions.stopping = stopping_;
  sessions_ = services::NewSessionMaster(system.state, system.launcher, remoteAssistAPI_,
                                         services::TokenBuilderOf(tokenBuilder_), std::move(sessions));

  std::unique_ptr<directives::Server> srv = directives::NewServer(conn_, logger_, steps_.directives);
  RegisterSessionHandlers(*srv, logger_, sessions_);
  // Kept because srv is moved into srv_; Run is then called without holding mu_, which Stop has to
  // take.
  directives::Server* serving = srv.get();
  {
    std::lock_guard lock(mu_);
    // Stop cancels stopping_ before it takes mu_. So either it finds srv_ published and stops it,
    // or it was there first and this check sees the cancellation.
    if (stopping_.Done()) return std::nullopt;
    srv_ = std::move(srv);
  }
  if (stopping_.Done()) return std::nullopt;

  localServer_ = std::make_unique<localgrpc::Server>(systemMonitor_, systemLauncher_, logger_, ConfigDirectory(),
                                                     remoteAssistAPI_, tokenBuilder_,
                                                     std::make_shared<services::SessionStateReader>(),
                                                     steps_.localServer);
  if (base::Status err = localServer_->StartGRPCServer()) {
    logger_->Error("Unable to start localGRPC Server ", *err);
    return err;
  }

  sessionMonitor_ = std::make_unique<windowsSessionMonitor>(
      SessionMonitorParts{.logger = logger_,
                          .system = system.state,
                          .launcher = system.launcher,
                          .remoteAssistAPI = remoteAssistAPI_,
                          .sessions = sessions_,
                          .subscribe = steps_.subscribe},
      sessionStop_.get_token());
  // StartWindowsSessionMonitor blocks until `life` ends, so it needs a thread of its own for Run
  // to be reached.
  sessionMonitorTask_ = std::jthread([monitor = sessionMonitor_.get()](std::stop_token life) {
    base::Guard([&] { monitor->StartWindowsSessionMonitor(life); });
  });

  return serving->Run(kRPCPackage);
}

// Logs the first failure to the file logger, since logger_ is built from the configuration, and
// tries again at once; later attempts follow silently after configRetry each. Returns false when a
// stop was requested, even if the loading succeeded.
bool task::loadConfig() {
  config::NewResult loaded = steps_.loadConfig(fileLogger_);
  if (loaded.error) {
    fileLogger_->WithError(*loaded.error)->Error("dedaru start task failed.could not load dedaru config ");
    loaded = steps_.loadConfig(fileLogger_);
  }
  while (loaded.error) {
    if (stopping_.WaitFor(steps_.configRetry)) return false;
    loaded = steps_.loadConfig(fileLogger_);
  }
  cfg_ = std::move(loaded.config);
  return !stopping_.Done();
}

// Polls until agentStatus returns no error, logging the first failure and pausing agentCheck
// between attempts. False means that a stop came first.
bool task::waitForAgent() {
  bool reported = false;
  while (!stopping_.Done()) {
    base::Status err = steps_.agentStatus(*systemMonitor_);
    if (!err) return !stopping_.Done();
    if (!reported) logger_->Error("could not connect to agent", *err);
    reported = true;
    if (stopping_.WaitFor(steps_.agentCheck)) return false;
  }
  return false;
}

base::Status task::Stop(const base::Context& ctx) {
  StopWindowsSessionMonitor();
  stopping_.Cancel();
  directives::Server* srv = nullptr;
  std::shared_ptr<ddlogger::Logger> logger;
  {
    std::lock_guard lock(mu_);
    srv = srv_.get();
    logger = logger_;
  }
  // Called outside mu_, so the lock is not held while the server stops.
  if (srv != nullptr) srv->Stop(ctx);
  awaitStartEnd(ctx);
  // What the task and the stopped handlers logged is delivered, or written to the file log, before
  // the service reports that it has stopped.
  if (logger != nullptr) logger->Flush(ctx);
  return std::nullopt;
}

void task::awaitStartEnd(const base::Context& ctx) {
  std::unique_lock lock(startMu_);
  // Gives up when the context ends, even if Start is still running. Rechecking the flag under
  // startMu_ covers spurious wakeups and a Start that ended before the wait.
  while (startRunning_ && !ctx.Done()) {
    // The bound only limits how late the end of a context without deadline is seen.
    auto until = std::chrono::steady_clock::now() + kStartEndCheckInterval;
    if (auto deadline = ctx.Deadline(); deadline && *deadline < until) until = *deadline;
    startEnded_.wait_until(lock, until);
  }
}

void task::StopWindowsSessionMonitor() { sessionStop_.request_stop(); }

}  // namespace service
