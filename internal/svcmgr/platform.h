// The operating-system services the manager uses, as replaceable functions: Default() gives the
// platform's own, tests replace members.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "internal/svcmgr/commands.h"
#include "internal/svcmgr/event_sink.h"
#include "internal/svcmgr/handler.h"
#include "internal/svcmgr/service_start.h"

namespace svcmgr {

struct Platform {
  std::function<base::Result<bool>()> isWindowsService;
  std::function<base::Result<std::unique_ptr<EventSink>>(const std::string& name)> openEventLog;
  std::function<std::unique_ptr<EventSink>(const std::string& name)> consoleSink;
  // Runs the handler under the service control manager (RunService), or in the console for debug
  // mode.
  std::function<base::Status(const std::string& name, Handler& handler, const Abandon& abandon)> runService;
  std::function<base::Status(const std::string& name, Handler& handler)> runConsole;
  MgrConnector connect;
  EventLogRegistry eventLogRegistry;
  // Refuses a program that standard users can change (CheckInstallLocation); unset: no check.
  std::function<base::Status(const std::string& exe_path)> checkInstallLocation;

  // IsWindowsService, OpenEventLogSink, NewConsoleSink, RunService, RunConsole, ConnectMgr, the
  // event-log source functions and CheckInstallLocation of this platform.
  static Platform Default();
};

}  // namespace svcmgr
