#include "internal/svcmgr/commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "internal/svcmgr/fake_mgr.h"
#include "internal/svcmgr/test_support.h"

namespace svcmgr {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeMgr;
using testing::FakeRegistry;
using testing::FakeService;
using testing::Journal;

const std::string kLeftOverSource =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\DEDAru registry key already exists";

class CommandsTest : public ::testing::Test {
 protected:
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(CommandsTest, InstallCreatesTheServiceAndItsEventLogSource) {
  FakeMgr m(journal_, {});
  base::Status err = installService("DEDAru", "Corvane Assist Service", "Corvane's helper",
                                    "C:\\Program Files\\Corvane\\service.exe", m,
                                    FakeRegistry(journal_));
  EXPECT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(*journal_, (Journal{
                           "Open DEDAru",
                           "Create DEDAru C:\\Program Files\\Corvane\\service.exe is auto-started",
                           "InstallEventLogSource DEDAru 7",
                           "Close",
                       }));
  ASSERT_TRUE(m.lastConfig.has_value());
  EXPECT_EQ(m.lastConfig->serviceType, 16u);
  EXPECT_EQ(m.lastConfig->startType, 3u);
  EXPECT_EQ(m.lastConfig->errorControl, 0u);
  EXPECT_EQ(m.lastConfig->displayName, "Corvane Assist Service");
  EXPECT_EQ(m.lastConfig->description, "Corvane's helper");
  // Restart after a crash: 5 s, then 60 s (also for every later crash); the count resets after a day.
  EXPECT_EQ(m.lastConfig->recovery.resetPeriod, 86400s);
  EXPECT_EQ(m.lastConfig->recovery.restartDelays,
            (std::vector<std::chrono::milliseconds>{5000ms, 60000ms, 60000ms}));
}

TEST_F(CommandsTest, InstallOverAnExistingServiceChangesNothing) {
  FakeMgr m(journal_, {.existing = FakeService::Script{}});
  base::Status err = installService("DEDAru", "Corvane Assist Service", "", "C:\\service.exe", m,
                                    FakeRegistry(journal_));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "service DEDAru already exists");
  EXPECT_EQ(*journal_, (Journal{"Open DEDAru", "Close"}));
}

TEST_F(CommandsTest, InstallWithALeftOverEventLogSourceDeletesTheServiceAgain) {
  FakeMgr m(journal_, {});
  base::Status err = installService("DEDAru", "Corvane Assist Service", "", "C:\\service.exe", m,
                                    FakeRegistry(journal_, base::Error(kLeftOverSource)));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "SetupEventLogSource() failed: " + kLeftOverSource);
  EXPECT_EQ(*journal_, (Journal{
                           "Open DEDAru",
                           "Create DEDAru C:\\service.exe is auto-started",
                           "InstallEventLogSource DEDAru 7",
                           "Delete",
                           "Close",
                       }));
}

TEST_F(CommandsTest, InstallPassesAFailedCreationOnUnchanged) {
  FakeMgr m(journal_, {.createError = base::Error("Access is denied.")});
  base::Status err = installService("DEDAru", "Corvane Assist Service", "", "C:\\service.exe", m,
                                    FakeRegistry(journal_));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "Access is denied.");
  // The creation was asked for as in a successful install, and nothing followed it: no event-log
  // registration, no deletion, no close of a service that does not exist.
  EXPECT_EQ(*journal_, (Journal{"Open DEDAru", "Create DEDAru C:\\service.exe is auto-started"}));
}

TEST_F(CommandsTest, InitServiceConnectsAndOpens) {
  MgrConnector connect = [this]() -> base::Result<std::unique_ptr<MgrInterface>> {
    return std::unique_ptr<MgrInterface>(
        std::make_unique<FakeMgr>(journal_, FakeMgr::Script{.existing = FakeService::Script{}}));
  };
  base::Result<OpenedService> opened = initService("DEDAru", connect);
  ASSERT_TRUE(opened.ok());
  EXPECT_NE(opened->mgr, nullptr);
  EXPECT_NE(opened->service, nullptr);
  EXPECT_EQ(*journal_, Journal{"Open DEDAru"});
}

TEST_F(CommandsTest, InitServiceFailures) {
  MgrConnector refused = []() -> base::Result<std::unique_ptr<MgrInterface>> {
    return base::Error("Access is denied.");
  };
  base::Result<OpenedService> notConnected = initService("DEDAru", refused);
  ASSERT_FALSE(notConnected.ok());
  EXPECT_EQ(notConnected.error().message(), "Access is denied.");

  MgrConnector noService = [this]() -> base::Result<std::unique_ptr<MgrInterface>> {
    return std::unique_ptr<MgrInterface>(std::make_unique<FakeMgr>(journal_, FakeMgr::Script{}));
  };
  base::Result<OpenedService> notOpened = initService("DEDAru", noService);
  ASSERT_FALSE(notOpened.ok());
  EXPECT_EQ(notOpened.error().message(),
            "could not access service: The specified service does not exist as an installed service.");
  EXPECT_EQ(*journal_, (Journal{"Open DEDAru", "Disconnect"}));
}

TEST_F(CommandsTest, StartPassesTheManualStartArgumentsAndCloses) {
  FakeService ok(journal_, {});
  EXPECT_FALSE(startService("DEDAru", ok).has_value());
  EXPECT_EQ(*journal_, (Journal{"Start is manual-started", "Close"}));

  journal_->clear();
  FakeService failing(journal_, {.startResult = base::Error("An instance of the service is already running.")});
  base::Status err = startService("DEDAru", failing);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "could not start service: An instance of the service is already running.");
  EXPECT_EQ(*journal_, (Journal{"Start is manual-started", "Close"}));
}

TEST_F(CommandsTest, RemoveDeletesTheServiceThenItsEventLogSource) {
  FakeService s(journal_, {});
  EXPECT_FALSE(removeService("DEDAru", s, FakeRegistry(journal_)).has_value());
  EXPECT_EQ(*journal_, (Journal{"Delete", "RemoveEventLogSource DEDAru", "Close"}));
}

TEST_F(CommandsTest, RemoveFailures) {
  FakeService undeletable(journal_, {.deleteResult = base::Error("Access is denied.")});
  base::Status err = removeService("DEDAru", undeletable, FakeRegistry(journal_));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "Access is denied.");
  EXPECT_EQ(*journal_, (Journal{"Delete", "Close"}));

  journal_->clear();
  FakeService s(journal_, {});
  err = removeService("DEDAru", s,
                      FakeRegistry(journal_, std::nullopt,
                                   base::Error("The system cannot find the file specified.")));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "RemoveEventLogSource() failed: The system cannot find the file specified.");
  EXPECT_EQ(*journal_, (Journal{"Delete", "RemoveEventLogSource DEDAru", "Close"}));
}

TEST_F(CommandsTest, ControlReturnsAtOnceWhenTheServiceIsAlreadyInTheWantedState) {
  FakeClock clock;
  FakeService s(journal_, {.controlResult = ServiceStatus{.state = kStopped}});
  EXPECT_FALSE(controlService("DEDAru", kControlStop, kStopped, s, clock.clock(), Timing{}).has_value());
  EXPECT_EQ(*journal_, (Journal{"Control 1", "Close"}));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(CommandsTest, ControlPollsUntilTheWantedState) {
  FakeClock clock;
  FakeService s(journal_, {
                              .controlResult = ServiceStatus{.state = kStopPending},
                              .queryResults = {ServiceStatus{.state = kStopPending},
                                               ServiceStatus{.state = kStopped}},
                          });
  EXPECT_FALSE(controlService("DEDAru", kControlStop, kStopped, s, clock.clock(), Timing{}).has_value());
  EXPECT_EQ(*journal_, (Journal{"Control 1", "Query", "Query", "Close"}));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::steady_clock::duration>{300ms, 300ms}));
}

TEST_F(CommandsTest, ControlTimesOutAfterTenSeconds) {
  FakeClock clock;
  FakeService s(journal_, {
                              .controlResult = ServiceStatus{.state = kStopPending},
                              .queryResults = {ServiceStatus{.state = kStopPending}},
                          });
  base::Status err = controlService("DEDAru", kControlStop, kStopped, s, clock.clock(), Timing{});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "timeout waiting for service to go to state=1");
  // Looks every 300 ms and gives up at the first look after the 10 seconds: 34 looks.
  EXPECT_EQ(std::count(journal_->begin(), journal_->end(), "Query"), 34);
  EXPECT_EQ(clock.elapsed(), 34 * 300ms);
  EXPECT_EQ(journal_->back(), "Close");
}

TEST_F(CommandsTest, ControlFailures) {
  FakeClock clock;
  FakeService refused(journal_, {.controlResult = base::Error("The service has not been started.")});
  base::Status err = controlService("DEDAru", kControlStop, kStopped, refused, clock.clock(), Timing{});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "could not send control=1: The service has not been started.");
  EXPECT_EQ(*journal_, (Journal{"Control 1", "Close"}));

  journal_->clear();
  FakeService unqueryable(journal_, {
                                        .controlResult = ServiceStatus{.state = kStopPending},
                                        .queryResults = {base::Error("The handle is invalid.")},
                                    });
  err = controlService("DEDAru", kControlStop, kStopped, unqueryable, clock.clock(), Timing{});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "could not retrieve service status: The handle is invalid.");
  EXPECT_EQ(*journal_, (Journal{"Control 1", "Query", "Close"}));
}

// A fresh directory that is the current directory for the length of the test.
class ExePathTest : public ::testing::Test {
 protected:
  ExePathTest() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("svcmgr_exepath_" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~ExePathTest() override {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void MakeFile(const std::string& name) { std::ofstream(dir_ / name) << "MZ"; }
  void MakeDir(const std::string& name) { std::filesystem::create_directory(dir_ / name); }
  std::string Abs(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

TEST_F(ExePathTest, FindsTheProgram) {
  MakeFile("service.exe");
  MakeFile("tool");
  struct Case {
    std::string argv0;
    std::string want;
  } cases[] = {
      {Abs("service.exe"), Abs("service.exe")},
      {"service.exe", Abs("service.exe")},
      // Started as a bare name from its own directory.
      {"service", Abs("service.exe")},
      // An existing file without extension is taken as it is.
      {"tool", Abs("tool")},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = exePath(c.argv0);
    ASSERT_TRUE(got.ok()) << c.argv0 << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.argv0;
  }
}

TEST_F(ExePathTest, Failures) {
  MakeDir("bin.d");
  MakeDir("bin");
  MakeDir("both");
  MakeDir("both.exe");
  struct Case {
    std::string argv0;
    std::string want;      // the whole text
    std::string wantHead;  // or its beginning, where the system's wording follows
  } cases[] = {
      {"bin.d", Abs("bin.d") + " is directory", ""},
      {"both", Abs("both.exe") + " is directory", ""},
      {"bin", "", "stat " + Abs("bin.exe") + ": "},
      {"missing.exe", "", "stat " + Abs("missing.exe") + ": "},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = exePath(c.argv0);
    ASSERT_FALSE(got.ok()) << c.argv0 << " gave " << got.value();
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      EXPECT_EQ(got.error().message().rfind(c.wantHead, 0), 0u) << got.error().message();
      EXPECT_GT(got.error().message().size(), c.wantHead.size());
    }
  }
}

}  // namespace
}  // namespace svcmgr
