#include "internal/svcmgr/manager.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/svcmgr/fake_mgr.h"
#include "internal/svcmgr/test_support.h"

namespace svcmgr {
namespace {

using testing::FakeClock;
using testing::FakeMgr;
using testing::FakeRegistry;
using testing::FakeService;
using testing::FakeTask;
using testing::Journal;
using testing::LogCapture;
using testing::RecordingSink;

// What the fake exit throws.
struct Exited {
  int code;
};

// A task for runs that never start it.
class UnstartedTask : public Task {
 public:
  base::Status Start() override {
    ADD_FAILURE() << "Start called";
    return std::nullopt;
  }
  base::Status Stop(const base::Context&) override {
    ADD_FAILURE() << "Stop called";
    return std::nullopt;
  }
};

const Identity kIdentity{"DEDAru", "Corvane Assist Service", "Corvane Assist Service for tests"};

// The manager on a fake platform that journals its calls.
class Harness {
 public:
  Harness() {
    platform = Platform{
        .isWindowsService = [this]() -> base::Result<bool> {
          journal->push_back("isWindowsService");
          return isService;
        },
        .openEventLog = [this](const std::string& name) -> base::Result<std::unique_ptr<EventSink>> {
          journal->push_back("openEventLog " + name);
          if (openEventLogError) return *openEventLogError;
          return std::unique_ptr<EventSink>(std::make_unique<RecordingSink>(sink));
        },
        .consoleSink = [this](const std::string& name) -> std::unique_ptr<EventSink> {
          journal->push_back("consoleSink " + name);
          return std::make_unique<RecordingSink>(sink);
        },
        .runService = [this](const std::string& name, Handler& h, const Abandon& abandon) {
          if (abandonWith) {
            journal->push_back("runService " + name);
            abandon(*abandonWith);
            return base::Status(base::Error("abandon returned"));
          }
          return RunHandler("runService " + name, h);
        },
        .runConsole = [this](const std::string& name, Handler& h) { return RunHandler("runConsole " + name, h); },
        .connect = [this]() -> base::Result<std::unique_ptr<MgrInterface>> {
          journal->push_back("connect");
          return std::unique_ptr<MgrInterface>(std::make_unique<FakeMgr>(journal, mgrScript));
        },
        .eventLogRegistry = FakeRegistry(journal),
        .checkInstallLocation = nullptr,
    };
  }

  // Runs the manager on `args`; the exit code it asked for, or -1 when it returned.
  int Run(std::vector<std::string> args, Task& task) {
    Manager m = New(kIdentity, logs.logger(),
                    Options{.args = std::move(args),
                            .platform = platform,
                            .clock = fakeClock.clock(),
                            .errOut = &errOut,
                            .exit = [](int code) { throw Exited{code}; }});
    try {
      m.Run(task);
    } catch (const Exited& e) {
      return e.code;
    }
    return -1;
  }

  int Run(std::vector<std::string> args) {
    UnstartedTask task;
    return Run(std::move(args), task);
  }

  base::Status RunHandler(const std::string& call, Handler& handler) {
    journal->push_back(call);
    if (executeWithStop) {
      Channel<ChangeRequest> requests;
      Channel<ServiceStatus> changes;
      requests.Send(ChangeRequest{.cmd = kControlStop});
      handler.Execute({"DEDAru"}, requests, changes);
    }
    return handlerError;
  }

  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingSink::Record> sink = std::make_shared<RecordingSink::Record>();
  LogCapture logs;
  FakeClock fakeClock;
  std::ostringstream errOut;
  Platform platform;

  base::Result<bool> isService = false;
  std::optional<base::Error> openEventLogError;
  base::Status handlerError;
  // runService abandons the run with this error.
  std::optional<base::Error> abandonWith;
  bool executeWithStop = false;
  FakeMgr::Script mgrScript{.existing = FakeService::Script{}};
};

TEST(Manager, DebugRunsInTheConsoleWhateverTheCaseOfTheWord) {
  for (const char* word : {"debug", "DEBUG", "Debug"}) {
    SCOPED_TRACE(word);
    Harness fresh;
    EXPECT_EQ(fresh.Run({"service", word}), -1);
    EXPECT_EQ(*fresh.journal, (Journal{"isWindowsService", "consoleSink DEDAru", "runConsole DEDAru"}));
    EXPECT_EQ(fresh.logs.Messages(), (std::vector<std::string>{
                                         "running the window task.",
                                         "cmd is debug",
                                         "running the windows service.",
                                         "starting DEDAru service",
                                         "DEDAru service stopped",
                                     }));
    for (const nlohmann::json& e : fresh.logs.Entries()) EXPECT_EQ(e.at("service_name"), "DEDAru");
    // The console sink gets nothing (the event log is not available in debug mode) and is closed.
    EXPECT_TRUE(fresh.sink->entries.empty());
    EXPECT_TRUE(fresh.sink->closed);
    EXPECT_EQ(fresh.errOut.str(), "");
  }
}

TEST(Manager, DebugDrivesTheTaskThroughTheRunner) {
  Harness h;
  h.executeWithStop = true;
  FakeTask task;
  EXPECT_EQ(h.Run({"service", "debug"}, task), -1);
  task.ReleaseAndWaitReturned();
  EXPECT_EQ(task.stopCalls(), 1);

  std::vector<nlohmann::json> entries = h.logs.Entries();
  std::vector<std::string> messages = h.logs.Messages();
  auto at = std::find(messages.begin(), messages.end(), "received service start request");
  ASSERT_NE(at, messages.end());
  const nlohmann::json& runnerLine = entries[static_cast<size_t>(at - messages.begin())];
  EXPECT_EQ(runnerLine.at("task_name"), "DEDAru");
  EXPECT_EQ(runnerLine.at("service_name"), "DEDAru");
  EXPECT_EQ(messages.back(), "DEDAru service stopped");
}

TEST(Manager, UsageErrorsEndWithExitCodeTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"C:\\svc\\service.exe"}, "no command specified"},
      {{"C:\\svc\\service.exe", "foo"}, "invalid command foo"},
      {{"C:\\svc\\service.exe", "FOO"}, "invalid command foo"},
  };
  for (const Case& c : cases) {
    Harness fresh;
    EXPECT_EQ(fresh.Run(c.args), 2);
    EXPECT_EQ(fresh.errOut.str(), c.message +
                                       "\n\nUsage:\nC:\\svc\\service.exe <command>\n"
                                       "       where <command> is one of\n"
                                       "       debug, start or stop\n");
    EXPECT_EQ(*fresh.journal, Journal{"isWindowsService"});
  }
}

TEST(Manager, AFailedServiceModeQuestionIsFatal) {
  Harness h;
  h.isService = base::Error("Access is denied.");
  EXPECT_EQ(h.Run({"service", "debug"}), 1);
  EXPECT_TRUE(std::regex_match(
      h.errOut.str(),
      std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to determine if we are running in service: Access is denied\.\n)")))
      << h.errOut.str();
  EXPECT_EQ(*h.journal, Journal{"isWindowsService"});
}

TEST(Manager, ServiceModeWritesToTheEventLog) {
  Harness h;
  h.isService = true;
  // The command line is not looked at in service mode.
  EXPECT_EQ(h.Run({"service", "is", "auto-started"}), -1);
  EXPECT_EQ(*h.journal, (Journal{"isWindowsService", "openEventLog DEDAru", "runService DEDAru"}));
  EXPECT_EQ(h.sink->entries, (std::vector<std::string>{"info 1: starting DEDAru service",
                                                      "info 1: DEDAru service stopped"}));
  EXPECT_TRUE(h.sink->closed);
}

TEST(Manager, ServiceModeGoesOnWithoutTheEventLog) {
  Harness h;
  h.isService = true;
  h.openEventLogError = base::Error("The event log file is corrupted.");
  EXPECT_EQ(h.Run({"service"}), -1);
  EXPECT_EQ(*h.journal, (Journal{"isWindowsService", "openEventLog DEDAru", "runService DEDAru"}));
  std::vector<nlohmann::json> entries = h.logs.Entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[2].at("msg"), "unable to log to event-logger");
  EXPECT_EQ(entries[2].at("level"), "error");
  EXPECT_EQ(entries[2].at("error"), "The event log file is corrupted.");
  EXPECT_EQ(entries.back().at("msg"), "DEDAru service stopped");
}

TEST(Manager, AFailedRunIsLoggedAndWrittenToTheEventLog) {
  Harness h;
  h.isService = true;
  h.handlerError = base::Error("The service process could not connect to the service controller.");
  EXPECT_EQ(h.Run({"service"}), -1);
  std::vector<nlohmann::json> entries = h.logs.Entries();
  EXPECT_EQ(entries.back().at("msg"), "DEDAru service failed");
  EXPECT_EQ(entries.back().at("level"), "error");
  EXPECT_EQ(entries.back().at("error"), "The service process could not connect to the service controller.");
  EXPECT_EQ(h.sink->entries,
            (std::vector<std::string>{
                "info 1: starting DEDAru service",
                "error 1: DEDAru service failed: The service process could not connect to the service controller.",
            }));
  EXPECT_TRUE(h.sink->closed);
}

// A service whose control handler cannot be registered would never be released by the service
// control manager: the failure is logged and the process ends.
TEST(Manager, AnAbandonedRunIsLoggedAndEndsTheProcess) {
  Harness h;
  h.isService = true;
  h.abandonWith = base::Error("RegisterServiceCtrlHandlerEx: The service has not been started.");
  EXPECT_EQ(h.Run({"service"}), 1);
  std::vector<nlohmann::json> entries = h.logs.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().at("msg"), "DEDAru service failed");
  EXPECT_EQ(entries.back().at("level"), "error");
  EXPECT_EQ(entries.back().at("error"), "RegisterServiceCtrlHandlerEx: The service has not been started.");
  EXPECT_EQ(h.sink->entries,
            (std::vector<std::string>{
                "info 1: starting DEDAru service",
                "error 1: DEDAru service failed: RegisterServiceCtrlHandlerEx: The service has not been started.",
            }));
}

// A program file to install, in a fresh directory.
class ProgramFile {
 public:
  ProgramFile() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("svcmgr_manager_" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "service.exe") << "MZ";
  }
  ~ProgramFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "service.exe").string(); }

 private:
  std::filesystem::path dir_;
};

TEST(Manager, ManagementCommandsRunTheirStepsInOrder) {
  ProgramFile program;
  struct Case {
    std::string word;
    Journal journal;
  } cases[] = {
      {"install",
       {"isWindowsService", "connect", "Open DEDAru", "Create DEDAru " + program.path() + " is auto-started",
        "InstallEventLogSource DEDAru 7", "Close", "Disconnect"}},
      {"Start", {"isWindowsService", "connect", "Open DEDAru", "Start is manual-started", "Close", "Disconnect"}},
      {"stop", {"isWindowsService", "connect", "Open DEDAru", "Control 1", "Close", "Disconnect"}},
      {"REMOVE",
       {"isWindowsService", "connect", "Open DEDAru", "Delete", "RemoveEventLogSource DEDAru", "Close",
        "Disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Harness fresh;
    if (c.word == "install") fresh.mgrScript.existing.reset();
    EXPECT_EQ(fresh.Run({program.path(), c.word}), -1) << fresh.errOut.str();
    EXPECT_EQ(*fresh.journal, c.journal);
    std::string lowered = c.word;
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(fresh.logs.Messages(), (std::vector<std::string>{"running the window task.", "cmd is " + lowered}));
  }
}

TEST(Manager, AnInstallThatTheLocationCheckRefusesNeverReachesTheServiceManager) {
  ProgramFile program;
  Harness fresh;
  fresh.mgrScript.existing.reset();
  std::string checked;
  fresh.platform.checkInstallLocation = [&](const std::string& exe_path) -> base::Status {
    checked = exe_path;
    return base::Error("refusing to install " + exe_path + ": Users can change the program file");
  };
  EXPECT_EQ(fresh.Run({program.path(), "install"}), 1);
  EXPECT_EQ(checked, program.path());
  EXPECT_NE(fresh.errOut.str().find("failed to install DEDAru: refusing to install " + program.path() +
                                    ": Users can change the program file"),
            std::string::npos)
      << fresh.errOut.str();
  EXPECT_EQ(*fresh.journal, (Journal{"isWindowsService"}));
}

TEST(Manager, AFailedCommandIsFatal) {
  ProgramFile program;
  struct Case {
    std::string word;
    std::string argv0;
    FakeMgr::Script script;
    std::string message;
    std::vector<std::string> logged;
  } cases[] = {
      {"install", program.path(), {.existing = FakeService::Script{}},
       "failed to install DEDAru: service DEDAru already exists", {"running the window task.", "cmd is install"}},
      {"install", program.path() + ".gone", {},
       "failed to install DEDAru: stat " + program.path() + ".gone: ", {"running the window task.", "cmd is install"}},
      {"start", program.path(), {},
       "failed to start DEDAru: could not access service: The specified service does not exist as an installed service.",
       {"running the window task."}},
      {"stop", program.path(),
       {.existing = FakeService::Script{.controlResult = base::Error("The service has not been started.")}},
       "failed to stop DEDAru: could not send control=1: The service has not been started.",
       {"running the window task.", "cmd is stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Harness fresh;
    fresh.mgrScript = c.script;
    EXPECT_EQ(fresh.Run({c.argv0, c.word}), 1);
    std::smatch m;
    std::string err = fresh.errOut.str();
    ASSERT_TRUE(std::regex_match(err, m, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n)"))) << err;
    EXPECT_EQ(m[1].str().rfind(c.message, 0), 0u) << m[1].str();
    EXPECT_EQ(fresh.logs.Messages(), c.logged);
  }
}

}  // namespace
}  // namespace svcmgr
