#include "internal/svcmgr/manager.h"

#include "common/base/ascii.h"
#include "common/base/format.h"
#include "internal/svcmgr/stdlog.h"
#include "internal/svcmgr/task_runner.h"

namespace svcmgr {

namespace {

// Closes the event sink on every way out of runService.
class SinkCloser {
 public:
  explicit SinkCloser(EventLog& log) : log_(log) {}
  ~SinkCloser() {
    if (log_.sink) log_.sink->Close();
  }
  SinkCloser(const SinkCloser&) = delete;
  SinkCloser& operator=(const SinkCloser&) = delete;

 private:
  EventLog& log_;
};

}  // namespace

Manager::Manager(Identity identity, std::shared_ptr<common::logging::Logger> logger, Options options)
    : name_(std::move(identity.name)),
      displayName_(std::move(identity.displayName)),
      description_(std::move(identity.description)),
      logger_(std::move(logger)),
      options_(std::move(options)) {}

Manager New(const Identity& identity, const std::shared_ptr<common::logging::Logger>& logger,
            Options options) {
  return Manager(identity, logger->WithField("service_name", identity.name), std::move(options));
}

void Manager::Run(Task& task) {
  logger_->Info("running the window task.");

  base::Result<bool> isService = options_.platform.isWindowsService();
  if (!isService.ok()) {
    fatal(base::Sprintf("failed to determine if we are running in service: %v", isService.error()));
    return;
  }
  if (*isService) {
    runService(name_, false, task);
    return;
  }

  const std::vector<std::string>& args = options_.args;
  if (args.size() < 2) {
    usage("no command specified");
    return;
  }
  std::string cmd = base::AsciiLower(args[1]);
  if (cmd == "debug") {
    logger_->Info("cmd is debug");
    runService(name_, true, task);
    return;
  }
  if (cmd == "install" || cmd == "start" || cmd == "remove" || cmd == "stop") {
    runCommand(cmd);
    return;
  }
  usage(base::Sprintf("invalid command %s", cmd));
}

void Manager::runCommand(const std::string& cmd) {
  const Platform& platform = options_.platform;
  if (cmd == "install") {
    logger_->Info("cmd is install");
    base::Result<std::string> path = exePath(options_.args[0]);
    if (!path.ok()) return failed(cmd, path.error());
    if (platform.checkInstallLocation) {
      if (base::Status err = platform.checkInstallLocation(*path)) return failed(cmd, *err);
    }
    base::Result<std::unique_ptr<MgrInterface>> m = platform.connect();
    if (!m.ok()) return failed(cmd, m.error());
    if (base::Status err = installService(name_, displayName_, description_, *path, **m,
                                          platform.eventLogRegistry)) {
      return failed(cmd, *err);
    }
    (*m)->Disconnect();
    return;
  }

  base::Result<OpenedService> opened = initService(name_, platform.connect);
  if (!opened.ok()) return failed(cmd, opened.error());
  logger_->Infof("cmd is %s", cmd);
  ServiceInterface& s = *opened->service;
  base::Status err;
  if (cmd == "start") {
    err = startService(name_, s);
  } else if (cmd == "remove") {
    err = removeService(name_, s, platform.eventLogRegistry);
  } else {
    err = controlService(name_, kControlStop, kStopped, s, options_.clock, options_.timing);
  }
  if (err) return failed(cmd, *err);
  opened->mgr->Disconnect();
}

void Manager::runService(const std::string& name, bool debug, Task& task) {
  logger_->Info("running the windows service.");
  if (debug) {
    eventLog_.sink = options_.platform.consoleSink(name);
  } else {
    base::Result<std::unique_ptr<EventSink>> sink = options_.platform.openEventLog(name);
    if (!sink.ok()) {
      eventLog_.available = false;
      logger_->WithError(sink.error())->Error("unable to log to event-logger");
    } else {
      eventLog_.sink = std::move(*sink);
      eventLog_.available = true;
    }
  }
  SinkCloser closer(eventLog_);

  std::string starting = base::Sprintf("starting %s service", name);
  logger_->Info(starting);
  eventLog_.Info(starting);

  taskRunner runner(name, task, logger_->WithField("task_name", name), eventLog_, options_.clock,
                    options_.timing);
  auto logFailure = [&](const base::Error& err) {
    logger_->WithError(err)->Errorf("%s service failed", name);
    eventLog_.Error(base::Sprintf("%s service failed: %v", name, err));
  };
  // A service that cannot even register its control handler can never report stopped: the
  // process must end, or the service control manager would wait for it for ever.
  Abandon abandon = [&](const base::Error& err) {
    logFailure(err);
    options_.exit(1);
  };
  base::Status err = debug ? options_.platform.runConsole(name, runner)
                           : options_.platform.runService(name, runner, abandon);
  if (err) {
    logFailure(*err);
    return;
  }
  std::string stopped = base::Sprintf("%s service stopped", name);
  logger_->Info(stopped);
  eventLog_.Info(stopped);
}

void Manager::usage(const std::string& message) {
  std::string program = options_.args.empty() ? "" : options_.args[0];
  *options_.errOut << base::Sprintf(
      "%s\n\nUsage:\n%s <command>\n       where <command> is one of\n       debug, start or stop\n",
      message, program);
  options_.errOut->flush();
  options_.exit(2);
}

void Manager::fatal(const std::string& message) {
  *options_.errOut << StdLogLine(std::chrono::system_clock::now(), message);
  options_.errOut->flush();
  options_.exit(1);
}

void Manager::failed(const std::string& cmd, const base::Error& err) {
  fatal(base::Sprintf("failed to %s %s: %v", cmd, name_, err));
}

}  // namespace svcmgr
