// A service program for the Windows tests: the real service host, as the DEDAru program runs it,
// with a task that waits for Stop. It logs to svcmgr_test_service.log beside itself. Two named
// events, when they exist, hold it in a state so that a test can watch that state:
//   Global\svcmgr-test-start-gate   the report of the running state waits for it, so the service
//                                   stays start pending;
//   Global\svcmgr-test-stop-gate    the task's Stop waits for it, so the service stays stop pending;
//   Global\svcmgr-test-return-gate  the handler returns only when it opens (the service has
//                                   reported stopped by then) and logs "handler returned".
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/log/file.h"
#include "common/log/new_logger.h"
#include "platform/args.h"
#include "platform/win/wide.h"
#include "internal/svcmgr/manager.h"
#include "internal/svcmgr/runner.h"

namespace {

// Waits (at most a minute) for the named event when it exists.
void PassGate(const wchar_t* name) {
  HANDLE gate = ::OpenEventW(SYNCHRONIZE, FALSE, name);
  if (gate == nullptr) return;
  ::WaitForSingleObject(gate, 60000);
  ::CloseHandle(gate);
}

// Runs the service handler with its status reports passed on in order, the running one only once
// the start gate opens.
class GatedHandler : public svcmgr::Handler {
 public:
  GatedHandler(svcmgr::Handler& inner, std::shared_ptr<common::logging::Logger> logger)
      : inner_(inner), logger_(std::move(logger)) {}

  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args,
                                    svcmgr::Channel<svcmgr::ChangeRequest>& requests,
                                    svcmgr::Channel<svcmgr::ServiceStatus>& changes) override {
    svcmgr::Channel<svcmgr::ServiceStatus> held;
    std::thread forward([&] {
      while (std::optional<svcmgr::ServiceStatus> status = held.Receive()) {
        if (status->state == svcmgr::kRunning) PassGate(L"Global\\svcmgr-test-start-gate");
        changes.Send(*status);
      }
    });
    std::pair<bool, uint32_t> result = inner_.Execute(args, requests, held);
    held.Close();
    forward.join();
    PassGate(L"Global\\svcmgr-test-return-gate");
    logger_->Info("handler returned");
    return result;
  }

 private:
  svcmgr::Handler& inner_;
  std::shared_ptr<common::logging::Logger> logger_;
};

class GatedTask : public svcmgr::Task {
 public:
  base::Status Start() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stopped_; });
    return std::nullopt;
  }
  base::Status Stop(const base::Context&) override {
    PassGate(L"Global\\svcmgr-test-stop-gate");
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

std::string LogPath() {
  wchar_t module[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::filesystem::path dir = std::filesystem::path(std::wstring(module, n)).parent_path();
  return platform::WideToUtf8((dir / L"svcmgr_test_service.log").wstring());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  base::Result<std::shared_ptr<common::logging::File>> file = common::logging::OpenFile(
      LogPath(), common::logging::kWriteOnly | common::logging::kCreate | common::logging::kAppend,
      0666);
  if (!file.ok()) {
    std::cerr << file.error().message() << "\n";
    return 1;
  }
  std::shared_ptr<common::logging::File> out = *file;
  std::shared_ptr<common::logging::Logger> logger = common::logging::NewLogger(
      {common::logging::newFuncLoggerOption([out](common::logging::LoggerOptions& o) { o.out = out; })});

  svcmgr::Options options{.args = args};
  options.platform.runService = [logger](const std::string& name, svcmgr::Handler& handler,
                                         const svcmgr::Abandon& abandon) {
    GatedHandler gated(handler, logger);
    return svcmgr::RunService(name, gated, abandon);
  };
  static GatedTask task;
  svcmgr::Manager manager = svcmgr::New(
      {"DEDAru", "Corvane Assist Service", "Corvane Assist Service for orchestrating CV Darera vidodu session"},
      logger, std::move(options));
  manager.Run(task);
  std::fflush(nullptr);
  std::_Exit(0);
}
