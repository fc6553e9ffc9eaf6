#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/config/testenv.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/command/command_line.h"
#include "internal/service/system/launch.h"
#include "internal/service/system/test_support.h"

namespace winsystem {
namespace {

namespace fs = std::filesystem;

// A simulated machine with sessions 1 (logon screen, winlogon) and 2 (a user, winlogon) and 3
// (no winlogon), and a copy of the launch probe as the program to start.
class SimulatedLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("machine.json", R"({"console_session": 1, "sessions": [
        {"id": 1, "state": "connected", "winlogon": true},
        {"id": 2, "state": "active", "lock": "unlocked", "winlogon": true},
        {"id": 3, "state": "active"}]})");
    fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), app_);
  }

  base::Status Launch(uint32_t session, const std::string& command_line, const EnvAdditions& additions) {
    return createProcessAsUser(session, app_.string(), "", command_line, additions,
                               [this](const std::string& line) { log_.push_back(line); });
  }

  config::TestDir root_;
  common::config::ScopedEnv sysroot_{"DEDARU_SYSROOT", root_.path().string()};
  common::config::ScopedEnv inherited_{"DEDARU_SESSION_ID", "77"};  // the service's own is not passed on
  fs::path app_ = root_.path() / "probe app.exe";
  std::vector<std::string> log_;
};

TEST_F(SimulatedLaunch, StartsTheProgramInTheSessionWithItsArgumentsAndEnvironment) {
  std::string command_line = RURCommandLine({"sess-9", "SESSION_MODE_SILENT", 1700000000, "Ada \"Admin\" Lovelace",
                                             "ada@example.com", "org-1"});
  ASSERT_FALSE(Launch(2, command_line, {{"ipctoken", "tok.en"}, {"ddClientToken", ""}}).has_value());

  auto record = testing::WaitForProbeRecord(app_);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["args"], nlohmann::json({"--args", "--id=sess-9", "--mode=SESSION_MODE_SILENT",
                                               "--validuntil=1700000000",
                                               "--sessioninitiatorname=Ada \"Admin\" Lovelace",
                                               "--sessioninitiatoremail=ada@example.com", "--organizationid=org-1"}));
  const auto& environment = (*record)["environment"];
  EXPECT_TRUE(testing::HasEntry(environment, "ipctoken=tok.en"));
  EXPECT_TRUE(testing::HasEntry(environment, "ddClientToken="));
  EXPECT_TRUE(testing::HasEntry(environment, "DEDARU_SESSION_ID=2"));
  EXPECT_FALSE(testing::HasEntry(environment, "DEDARU_SESSION_ID=77"));
  EXPECT_TRUE(testing::HasEntry(environment, "DEDARU_SYSROOT=" + root_.path().string()));
  EXPECT_EQ(log_, (std::vector<std::string>{"Getting duplicate user token for current user session",
                                            "User token duplicated successfully", "Getting environment block",
                                            "Environment block created successfully", "Creating process as user",
                                            "Process created successfully as user"}));
}

// The service's own environment may already hold variables named like the additions: the program
// must see the values of this launch, once each. Names differ when their letter case does.
TEST_F(SimulatedLaunch, AdditionsReplaceTheServicesVariablesOfTheSameName) {
  common::config::ScopedEnv stale_token("ipctoken", "stale");
  common::config::ScopedEnv other_case("IPCTOKEN", "other variable");
  ASSERT_FALSE(Launch(2, "--args", {{"ipctoken", "fresh"}, {"ddClientToken", ""}}).has_value());
  auto record = testing::WaitForProbeRecord(app_);
  ASSERT_TRUE(record.has_value());
  std::vector<std::string> named;
  for (const auto& entry : (*record)["environment"]) {
    std::string text = entry.get<std::string>();
    if (text.starts_with("ipctoken=") || text.starts_with("IPCTOKEN=")) named.push_back(text);
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"IPCTOKEN=other variable", "ipctoken=fresh"}));
}

// In a mount namespace of its own whose /dev is empty, a forked copy of the test launches: the
// launch fails and says that the null device could not be opened.
TEST_F(SimulatedLaunch, WithoutANullDeviceTheLaunchFailsAndSaysWhy) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
      ::_exit(2);
    }
    base::Status error = Launch(2, "--args", {});
    std::string text = error ? error->message() : "no error";
    ssize_t ignored = ::write(report[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(text, "create process as user: open /dev/null: no such file or directory");
  EXPECT_FALSE(testing::WaitForProbeRecord(app_, std::chrono::milliseconds(300)).has_value());
}

TEST_F(SimulatedLaunch, LogonScreenSessionWorksAlike) {
  ASSERT_FALSE(Launch(1, "--args --id=x", {}).has_value());
  auto record = testing::WaitForProbeRecord(app_);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(testing::HasEntry((*record)["environment"], "DEDARU_SESSION_ID=1"));
}

TEST_F(SimulatedLaunch, FailsWithoutStartingAnything) {
  struct Case {
    uint32_t session;
    std::string command_line;
    std::string want;
  } cases[] = {
      {3, "--args", "get duplicate user token for current user session: There are no more files."},
      {0xFFFFFFFF, "--args", "get duplicate user token for current user session: There are no more files."},
      {2, std::string("--args --id=a\0b", 15), "invalid argument"},
  };
  for (const auto& c : cases) {
    base::Status error = Launch(c.session, c.command_line, {{"ipctoken", "t"}});
    ASSERT_TRUE(error.has_value()) << c.want;
    EXPECT_EQ(error->message(), c.want);
  }
  base::Status nul_addition = Launch(2, "--args", {{"ipctoken", std::string("a\0b", 3)}});
  ASSERT_TRUE(nul_addition.has_value());
  EXPECT_EQ(nul_addition->message(), "unable to create Environment block with custom props: invalid value");
  EXPECT_FALSE(testing::WaitForProbeRecord(app_, std::chrono::milliseconds(500)).has_value());

  fs::remove(app_);
  base::Status missing = Launch(2, "--args", {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->message(), "create process as user: no such file or directory");
}

}  // namespace
}  // namespace winsystem
