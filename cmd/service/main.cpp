#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "cmd/service/entry.h"
#include "cmd/service/task.h"
#include "common/base/exit.h"
#include "common/base/panic.h"
#include "internal/buildinfo/buildinfo.h"
#include "platform/args.h"
#include "internal/service/config/defaults.h"
#include "internal/service/config/log_setup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  // The task lives until the process ends: its Start may still be running when the service has
  // stopped, and the components it made are used by tasks that are never waited for.
  std::optional<service::task> agentTask;
  int code = base::Guard([&] {
    return service::Main(
        args, {buildinfo::Version(), buildinfo::Revision(), buildinfo::Date()}, std::cout, std::cerr,
        service::EntrySteps{
            .newFileLogger = [] { return config::NewFileLogger(); },
            .serve =
                [&](const std::shared_ptr<common::logging::Logger>& logger) {
                  // What ends the process on purpose (a panic, the local server failing) is written
                  // to the file log first.
                  base::ExitFlushRegistration fileLogFlush =
                      base::OnDeliberateExit([logger](const std::optional<base::ExitReason>& reason, auto) {
                        if (!reason) return;
                        (reason->error ? logger->WithError(*reason->error) : logger)->Error(reason->message);
                      });
                  // A malformed relay URL is reported once, here; the built-in URL stays in use.
                  if (base::Status err = config::CheckUSBaseURLOverride()) {
                    logger->Error(err->message());
                  }
                  svcmgr::Manager manager =
                      svcmgr::New(service::kServiceIdentity, logger, svcmgr::Options{.args = args});
                  agentTask.emplace(logger);
                  manager.Run(*agentTask);
                },
        });
  });
  // End without running destructors, which could pull objects from under threads that are still
  // winding down.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
