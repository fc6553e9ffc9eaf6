// The assist app's supervision and launch against real processes on the simulated host: rur-sim,
// installed under the app's name, holds six processes like the real app.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "common/config/testenv.h"
#include "common/log/new_logger.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/command/command_line.h"
#include "internal/service/system/launcher.h"
#include "internal/service/system/test_support.h"

extern char** environ;

namespace winsystem {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Collects what the file logger writes.
class MemoryWriter : public common::logging::Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_ += data;
    return data.size();
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class RURProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("machine.json", R"({"console_session": 2, "sessions": [
        {"id": 2, "state": "active", "lock": "unlocked", "winlogon": true},
        {"id": 3, "state": "active"}]})");
    fs::create_directories(app_dir_);
    fs::copy_file(testing::ProgramBeside("rur-sim"), rur_sim_);
    fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), probe_);
  }
  void TearDown() override {
    launcher_.KillRUR();
    if (rur_sim_pid_ > 0) ::waitpid(rur_sim_pid_, nullptr, 0);
  }

  // Starts rur-sim under the app's name and waits until its six processes are counted.
  void StartCompleteInstance() {
    std::string program = rur_sim_.string();
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&rur_sim_pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(testing::WaitFor([&] { return Count() == "6\n"; })) << Count();
  }
  std::string Count() {
    return RunPipe({kTaskListPath, {}}, {kFindPath, {"/I", "/C", kRURProcessName}}, testing::kPatience).output;
  }

  std::shared_ptr<ddlogger::Logger> NewShippingLogger() {
    auto options = common::logging::newFuncLoggerOption([this](common::logging::LoggerOptions& o) { o.out = log_; });
    return ddlogger::NewLocalLogger(common::logging::NewLogger({options}));
  }

  // A launcher whose 5-second poll runs on a clock that only its own pauses advance.
  Launcher FastLauncher(std::function<std::string()> app_path) {
    LauncherHooks hooks;
    hooks.now = [this] { return fake_now_; };
    hooks.sleep = [this](milliseconds d) { fake_now_ += d; };
    hooks.app_path = std::move(app_path);
    return Launcher(RunCommand, "Darera vidodu executable not found", hooks);
  }

  config::TestDir root_;
  common::config::ScopedEnv sysroot_{"DEDARU_SYSROOT", root_.path().string()};
  fs::path app_dir_ = root_.path() / "app";
  fs::path rur_sim_ = app_dir_ / "Corvane Darera Vidodu.exe";
  fs::path probe_ = app_dir_ / "probe.exe";
  pid_t rur_sim_pid_ = -1;
  std::shared_ptr<MemoryWriter> log_ = std::make_shared<MemoryWriter>();
  std::chrono::steady_clock::time_point fake_now_{};
  Launcher launcher_{RunCommand, ""};
};

TEST_F(RURProcesses, SixProcessesAreACompleteInstanceAndKillRUREndsThemAll) {
  EXPECT_TRUE(launcher_.VerifyRURStatus(false).value);  // nothing runs: a new instance may start
  StartCompleteInstance();
  RURStatus complete = launcher_.VerifyRURStatus(false);
  EXPECT_FALSE(complete.value);
  EXPECT_FALSE(complete.error.has_value());
  EXPECT_TRUE(launcher_.VerifyRURStatus(true).value);

  launcher_.KillRUR();
  int status = 0;
  ASSERT_EQ(::waitpid(rur_sim_pid_, &status, 0), rur_sim_pid_);
  rur_sim_pid_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(testing::WaitFor([&] { return Count() == "0\n"; })) << Count();
  RURStatus none = launcher_.VerifyRURStatus(true);
  EXPECT_FALSE(none.value);
  EXPECT_FALSE(none.error.has_value());
}

TEST_F(RURProcesses, LaunchRURKillsACompleteInstanceThenStartsTheApp) {
  StartCompleteInstance();
  auto logger = NewShippingLogger();
  std::string command_line =
      RURCommandLine({"s-1", "SESSION_MODE_SILENT", 42, "Ada Admin", "ada@example.com", "org-7"});
  base::Status error = FastLauncher([this] { return probe_.string(); })
                           .LaunchRUR(*logger, {2, true}, command_line, {{"ipctoken", "tok"}, {"ddClientToken", ""}});
  ASSERT_FALSE(error.has_value()) << error->message();

  EXPECT_TRUE(testing::WaitFor([&] { return Count() == "0\n"; })) << "the running instance was not ended";
  auto record = testing::WaitForProbeRecord(probe_);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["args"][0], "--args");
  EXPECT_EQ((*record)["args"][4], "--sessioninitiatorname=Ada Admin");
  EXPECT_TRUE(testing::HasEntry((*record)["environment"], "ipctoken=tok"));
  EXPECT_TRUE(testing::HasEntry((*record)["environment"], "ddClientToken="));
  EXPECT_TRUE(testing::HasEntry((*record)["environment"], "DEDARU_SESSION_ID=2"));
  EXPECT_GE(fake_now_ - std::chrono::steady_clock::time_point{}, milliseconds(5500));  // window and pause
  std::string log = log_->Text();
  EXPECT_NE(log.find("Initiating RUR launch proceedure"), std::string::npos) << log;
  EXPECT_NE(log.find("Process created successfully as user"), std::string::npos) << log;
}

TEST_F(RURProcesses, LaunchRURFailures) {
  auto logger = NewShippingLogger();
  base::Status missing = FastLauncher([this] { return (app_dir_ / "absent.exe").string(); })
                             .LaunchRUR(*logger, {2, true}, "--args", {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->message(), "Darera vidodu executable not found");
  EXPECT_EQ(fake_now_, std::chrono::steady_clock::time_point{}) << "nothing else was done";

  base::Status no_winlogon =
      FastLauncher([this] { return probe_.string(); }).LaunchRUR(*logger, {3, false}, "--args", {});
  ASSERT_TRUE(no_winlogon.has_value());
  EXPECT_EQ(no_winlogon->message(),
            "error invoking CreateProcessAsUserW: get duplicate user token for current user session: There are no "
            "more files.");
  EXPECT_EQ(fake_now_, std::chrono::steady_clock::time_point{}) << "no instance ran, so no wait";
  EXPECT_FALSE(testing::WaitForProbeRecord(probe_, milliseconds(300)).has_value());
}

}  // namespace
}  // namespace winsystem
