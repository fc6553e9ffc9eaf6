#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/sysroot.h"
#include "platform/windows_folders.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/launcher.h"

namespace winsystem {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

TEST(VerifyProcessCountFromStdout, JudgesTheFirstNumber) {
  struct Case {
    std::string output;
    bool launched;
    bool want;
    std::optional<std::string> error;
  } cases[] = {
      {"0\r\n", true, false, std::nullopt},
      {"0\r\n", false, true, std::nullopt},
      {"6\r\n", false, false, std::nullopt},
      {"6\r\n", true, true, std::nullopt},
      {"3\n", false, true, "RUR process count is less than expected"},
      {"7\n", false, true, "RUR process count is less than expected"},
      {"1", true, true, std::nullopt},
      {"count 6 of 12", false, false, std::nullopt},
      {"99999999999999999999999", false, true, "RUR process count is less than expected"},
      {"FIND: Parameter format not correct", false, false, "invalid stdout obtained : FIND: Parameter format not correct"},
      {"no digits", true, false, "invalid stdout obtained : no digits"},
  };
  for (const auto& c : cases) {
    RURStatus got = verifyProcessCountFromStdout(c.output, c.launched, kRURProcessCount);
    EXPECT_EQ(got.value, c.want) << c.output << " launched=" << c.launched;
    EXPECT_EQ(got.error ? std::optional(got.error->message()) : std::nullopt, c.error) << c.output;
  }
}

// The counting programs as this platform names them (on Windows in the system folder it reports).
const std::string kTaskList = platform::SystemFolderPath(R"(C:\Windows\System32\tasklist.exe)");
const std::string kFind = platform::SystemFolderPath(R"(C:\Windows\System32\find.exe)");

// A Launcher whose process count comes from `pipe` and whose clock advances only when it sleeps.
struct FakeHost {
  std::chrono::steady_clock::time_point now{};
  int checks = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> commands;
  std::vector<milliseconds> limits;  // of the commands

  LauncherHooks Hooks(std::function<PipeOutput()> pipe) {
    LauncherHooks hooks;
    hooks.pipe = [this, pipe](const Command& first, const Command& second, milliseconds limit) {
      ++checks;
      EXPECT_EQ(first.name, kTaskList);
      EXPECT_TRUE(first.args.empty());
      EXPECT_EQ(second.name, kFind);
      EXPECT_EQ(second.args, (std::vector<std::string>{"/I", "/C", "Corvane Darera Vidodu"}));
      EXPECT_EQ(limit, milliseconds(5000));
      return pipe();
    };
    hooks.now = [this] { return now; };
    hooks.sleep = [this](milliseconds d) { now += d; };
    return hooks;
  }
  CommandRunner Runner(CommandOutput answer = {}) {
    return [this, answer](const std::string& name, const std::vector<std::string>& args, milliseconds limit) {
      commands.emplace_back(name, args);
      limits.push_back(limit);
      return answer;
    };
  }
};

TEST(VerifyRURStatus, ReportsEachFailingStepWithItsText) {
  using Failure = PipeOutput::Failure;
  struct Case {
    PipeOutput pipe;
    bool want;
    std::string error;
  } cases[] = {
      {{"", Failure::kPipe, base::Error("too many open files")},
       false,
       "cmd1 - " + kTaskList + " pipe output failed with error too many open files"},
      {{"", Failure::kStartFirst, base::Error("exec: denied")},
       false,
       "cmd1 " + kTaskList + " start failed with error exec: denied"},
      {{"", Failure::kSecond, base::Error("exit status 2")},
       false,
       "command execution failed " + kFind + " /I /C Corvane Darera Vidodu: output: [], error: exit status 2"},
      {{"0\r\n", Failure::kSecond, base::Error("exit status 1")}, true, ""},  // find's status is not looked at
      {{"6\r\n", Failure::kTimedOut, base::Error("tasklist | find did not end within 5s; output so far: 6\r\n")},
       false,
       "tasklist | find did not end within 5s; output so far: 6\r\n"},  // a count that ran out of time fails
  };
  for (const auto& c : cases) {
    FakeHost host;
    Launcher launcher(host.Runner(), "", host.Hooks([&] { return c.pipe; }));
    RURStatus got = launcher.VerifyRURStatus(false);
    EXPECT_EQ(got.value, c.want) << c.error;
    EXPECT_EQ(got.error ? got.error->message() : "", c.error);
  }
}

TEST(PollRURStatus, ComesBackAtTheFirstCheckThatFindsTheAppUp) {
  FakeHost host;
  Launcher launcher(host.Runner(), "", host.Hooks([&] {
    bool up = host.now - std::chrono::steady_clock::time_point{} >= milliseconds(2000);
    return PipeOutput{up ? "6\r\n" : "0\r\n", PipeOutput::Failure::kNone, std::nullopt};
  }));
  RURStatus got = launcher.PollRURStatus(true);
  EXPECT_TRUE(got.value);
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(host.checks, 5);  // at 0, 0.5, 1, 1.5 and 2 seconds
  EXPECT_EQ(host.now - std::chrono::steady_clock::time_point{}, milliseconds(2000));
}

TEST(PollRURStatus, GivesUpAfterFiveSecondsWithTheLastError) {
  FakeHost never_up;
  Launcher launcher(never_up.Runner(), "", never_up.Hooks([] { return PipeOutput{"0\r\n", {}, {}}; }));
  RURStatus got = launcher.PollRURStatus(true);
  EXPECT_FALSE(got.value);
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(never_up.checks, 10);

  FakeHost complete;  // launched = false: a complete instance keeps running
  Launcher waiting(complete.Runner(), "", complete.Hooks([] { return PipeOutput{"6\r\n", {}, {}}; }));
  EXPECT_FALSE(waiting.PollRURStatus(false).value);
  EXPECT_EQ(complete.checks, 10);

  FakeHost failing;
  int call = 0;
  Launcher broken(failing.Runner(), "", failing.Hooks([&] {
    return ++call < 10 ? PipeOutput{"", PipeOutput::Failure::kStartFirst, base::Error("early")}
                       : PipeOutput{"", PipeOutput::Failure::kStartFirst, base::Error("last")};
  }));
  got = broken.PollRURStatus(true);
  EXPECT_FALSE(got.value);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "cmd1 " + kTaskList + " start failed with error last");
}

TEST(PollRURStatus, ACheckThatRunsOutOfTimeCountsAsFailed) {
  FakeHost host;
  Launcher launcher(host.Runner(), "", host.Hooks([&] {
    host.now += milliseconds(5000);  // the check took its whole limit
    return PipeOutput{"", PipeOutput::Failure::kTimedOut, base::Error("timed out")};
  }));
  RURStatus got = launcher.PollRURStatus(true);
  EXPECT_FALSE(got.value);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "timed out");
  EXPECT_EQ(host.checks, 1);
}

TEST(PollRURStatus, DegradedInstanceAnswersAtOnceWithItsError) {
  FakeHost host;
  Launcher launcher(host.Runner(), "", host.Hooks([] { return PipeOutput{"3\r\n", {}, {}}; }));
  RURStatus got = launcher.PollRURStatus(false);
  EXPECT_TRUE(got.value);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "RUR process count is less than expected");
  EXPECT_EQ(host.checks, 1);
}

TEST(KillRUR, RunsTaskkillForTheImageName) {
  FakeHost host;
  Launcher launcher(host.Runner({"ERROR: not found", base::Error("exit status 128")}), "", host.Hooks({}));
  launcher.KillRUR();
  ASSERT_EQ(host.commands.size(), 1u);
  EXPECT_EQ(host.commands[0].first, "taskkill");
  EXPECT_EQ(host.commands[0].second, (std::vector<std::string>{"/IM", "Corvane Darera Vidodu.exe", "/F"}));
  EXPECT_EQ(host.limits, std::vector<milliseconds>{milliseconds(10000)});
}

TEST(DoesExeExist, AsksPowerShellOnlyWhenTheFileIsMissing) {
  config::TestDir dir;
  std::string present = dir.Write("Corvane Darera Vidodu.exe", "MZ");
  FakeHost host;
  LauncherHooks hooks = host.Hooks({});
  hooks.app_path = [&] { return present; };
  EXPECT_TRUE(Launcher(host.Runner(), "", hooks).DoesExeExist());
  EXPECT_TRUE(host.commands.empty());

  // UTF-8 text joined by hand: the folder's path in the narrow encoding of std::filesystem would be
  // the ANSI code page on Windows.
  std::string missing = dir.Path("") + "it's \xE2\x80\x98gone\xE2\x80\x99.exe";
  hooks.app_path = [&] { return missing; };
  struct Case {
    CommandOutput answer;
    bool want;
  } cases[] = {
      {{"True\r\n", {}}, true},
      {{"  True ", {}}, true},
      {{"False\r\n", {}}, false},
      {{"true\r\n", {}}, false},
      {{"True\r\n", base::Error("exit status 1")}, false},
  };
  for (const auto& c : cases) {
    host.commands.clear();
    EXPECT_EQ(Launcher(host.Runner(c.answer), "", hooks).DoesExeExist(), c.want) << c.answer.output;
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].first, "powershell");
    EXPECT_EQ(host.limits.back(), milliseconds(15000));
    EXPECT_EQ(host.commands[0].second,
              (std::vector<std::string>{
                  "-Command", "Test-Path -Path '" + dir.Path("") + "it''s \xE2\x80\x98\xE2\x80\x98gone\xE2\x80\x99\xE2\x80\x99.exe'"}));
  }
}

class LogTail : public ::testing::Test {
 protected:
  LauncherHooks Hooks() {
    LauncherHooks hooks;
    hooks.log_directory = dir_.path().string();
    return hooks;
  }
  std::string Write(const std::string& name, const std::string& content, int age_seconds) {
    std::string path = dir_.Write(name, content);
    fs::last_write_time(path, base_time_ - std::chrono::seconds(age_seconds));
    return path;
  }
  base::Result<std::string> Tail() { return Launcher(RunCommand, "", Hooks()).UploadLatestLogFile("SESSION_MODE_SILENT"); }

  config::TestDir dir_;
  fs::file_time_type base_time_ = fs::file_time_type::clock::now();
};

std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + (i < to ? "\n" : "");
  return text;
}

TEST_F(LogTail, KeepsTheLast150PiecesOfTheNewestFile) {
  Write("a-old.log", "old\n", 100);
  Write("b-new.log", Lines(1, 1000), 10);
  EXPECT_EQ(*Tail(), Lines(851, 1000));

  Write("c-newest.log", Lines(1, 10), 5);
  EXPECT_EQ(*Tail(), Lines(1, 10));

  Write("d-crlf.log", "x\r\ny\r\n", 1);  // ends with a line feed: an empty last piece
  EXPECT_EQ(*Tail(), "x\r\ny\r\n");
  Write("d-crlf.log", Lines(1, 200) + "\n", 1);
  EXPECT_EQ(*Tail(), Lines(52, 200) + "\n");
}

TEST_F(LogTail, ReadsOnlyTheEndOfAHugeFile) {
  // Sparse files: hundreds of MB that take no disk space, nothing but NULs up to the written end.
  constexpr uintmax_t kHuge = uintmax_t{300} << 20;
  struct Case {
    const char* name;
    std::string end;       // written over the last bytes of the file
    std::string expected;  // the tail; empty: the last kLogTailBytes of the file
  };
  const Case cases[] = {
      {"one-line.log", "...no line feed anywhere", ""},
      {"lines-at-end.log", "\n" + Lines(1, 200), Lines(51, 200)},
  };
  int age = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.name, "", age);
    fs::resize_file(path, kHuge - c.end.size());
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << c.end;
    }
    fs::last_write_time(path, base_time_ - std::chrono::seconds(age--));
    auto tail = Tail();
    ASSERT_TRUE(tail.ok()) << tail.error().message();
    if (c.expected.empty()) {
      ASSERT_EQ(tail->size(), winsystem::kLogTailBytes);
      EXPECT_TRUE(tail->ends_with(c.end));
      EXPECT_EQ(tail->find_first_not_of('\0'), winsystem::kLogTailBytes - c.end.size());
    } else {
      EXPECT_EQ(*tail, c.expected);
    }
  }
}

TEST_F(LogTail, EqualTimesKeepTheFirstInNameOrderAndDirectoriesDoNotCount) {
  Write("b.log", "second", 3);
  Write("a.log", "first", 3);
  fs::create_directories(dir_.path() / "zz-newer-dir");
  EXPECT_EQ(*Tail(), "first");
}

TEST_F(LogTail, SaysWhyThereIsNothingToShip) {
  fs::create_directories(dir_.path() / "only" / "dirs");
  auto none = Tail();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no log files found");

  LauncherHooks hooks;
  hooks.log_directory = (dir_.path() / "absent").string();
  auto absent = Launcher(RunCommand, "", hooks).UploadLatestLogFile("");
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().message().starts_with("failed to read log directory: open " + hooks.log_directory + ": "))
      << absent.error().message();
}

TEST(Launcher, LogPathAndMembersThisPlatformDoesNotProvide) {
  Launcher launcher(RunCommand, "Darera vidodu executable not found");
  EXPECT_EQ(launcher.GetLogFilePath(),
            platform::MapWindowsPath(platform::SystemFolderPath(
                R"(C:\Windows\system32\config\systemprofile\AppData\Roaming\Corvane-Remote-Assist\logs)")));
  EXPECT_EQ(launcher.RurLaunchFailureMessage(), "Darera vidodu executable not found");
  EXPECT_EQ(launcher.LaunchRURWithOpen("x", {})->message(), "unimplemented");
  EXPECT_EQ(launcher.LaunchRURManagementTools("x")->message(), "unimplemented");
  EXPECT_EQ(launcher.Close()->message(), "not implemented");
  EXPECT_EQ(launcher.WakeUpSystem()->message(), "not implemented");
  EXPECT_EQ(launcher.IsWaylandEnabled().error().message(), "not implemented");
  RURStatus permission = launcher.VerifyRurStatusForPermissionChecks(true);
  EXPECT_FALSE(permission.value);
  EXPECT_EQ(permission.error->message(), "unimplemented");
  launcher.StopCaffeinate();
}

}  // namespace
}  // namespace winsystem
