#include "internal/service/system/command/posix_standins.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/config/testenv.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/test_support.h"

extern char** environ;

namespace winsystem {
namespace {

namespace fs = std::filesystem;

TEST(PosixStandIn, TranslatesTheWindowsCommands) {
  common::config::ScopedEnv sysroot("DEDARU_SYSROOT", "/srv/root");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    PosixCommand want;
  } cases[] = {
      {R"(C:\Windows\System32\find.exe)",
       {"/I", "/C", "Corvane Darera Vidodu"},
       {"grep", {"-i", "-c", "-F", "-e", "Corvane Darera Vidodu"}}},
      {"FIND", {"/v", "-x"}, {"grep", {"-v", "-F", "-e", "-x"}}},
      {"powershell",
       {"-Command", "Test-Path -Path 'C:\\it''s\\app.exe'"},
       {"sh", {"-c", R"(if [ -e "$1" ]; then echo True; else echo False; fi)", "sh", "/srv/root/C/it's/app.exe"}}},
      {"powershell",
       {"-Command",
        "Test-Path -Path 'C:\\a\xE2\x80\x99\xE2\x80\x99"
        "b.exe'"},
       {"sh",
        {"-c", R"(if [ -e "$1" ]; then echo True; else echo False; fi)", "sh",
         "/srv/root/C/a\xE2\x80\x99"
         "b.exe"}}},
      {"powershell", {"-Command", "Write-Output hi"}, {"sh", {"-c", "Write-Output hi"}}},
      {R"(C:\tools\other.exe)", {"a"}, {"/srv/root/C/tools/other.exe", {"a"}}},
      {"wmic",
       {"bios", "get", "serialnumber"},
       {"sh",
        {"-c", R"(printf 'SerialNumber  \n' && cat -- "$1")", "sh", "/srv/root/sys/class/dmi/id/product_serial"}}},
  };
  for (const auto& c : cases) {
    PosixCommand got = PosixStandIn(c.name, c.args);
    EXPECT_EQ(got.program, c.want.program) << c.name;
    EXPECT_EQ(got.args, c.want.args) << c.name;
  }
}

TEST(PosixStandIn, TestPathAnswersTrueOrFalseAndKeepsThePathQuoted) {
  config::TestDir dir;
  std::string present = dir.Write("it's here.exe", "x");
  EXPECT_EQ(
      RunCommand("powershell", {"-Command", "Test-Path -Path '" + dir.Path("it''s here.exe") + "'"}, testing::kPatience)
          .output,
      "True\n");
  std::string marker = dir.Path("touched");
  std::string hostile = dir.Path("x'; touch " + marker + "; '");
  std::string quoted = hostile;
  for (size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 2) quoted.insert(at, "'");
  CommandOutput answer = RunCommand("powershell", {"-Command", "Test-Path -Path '" + quoted + "'"}, testing::kPatience);
  EXPECT_EQ(answer.output, "False\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(PosixStandIn, PortOwnerNamesTheListeningProcess) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));
  std::string query = "Get-Process -Id (Get-NetTCPConnection -LocalPort " + port + ").OwningProcess";

  CommandOutput owner = RunCommand("powershell", {"-Command", query}, testing::kPatience);
  EXPECT_FALSE(owner.error.has_value()) << owner.output;
  std::string self = fs::read_symlink("/proc/self/exe").filename().string().substr(0, 15);
  EXPECT_EQ(owner.output, self + "\n");

  ::close(listener);
  CommandOutput nobody = RunCommand("powershell", {"-Command", query}, testing::kPatience);
  EXPECT_TRUE(nobody.error.has_value()) << nobody.output;
}

TEST(PosixStandIn, WmicReadsTheDmiSerial) {
  config::TestDir root;
  common::config::ScopedEnv sysroot("DEDARU_SYSROOT", root.path().string());
  EXPECT_TRUE(RunCommandOutput("wmic", {"bios", "get", "serialnumber"}, testing::kPatience).error.has_value());
  root.Write("sys/class/dmi/id/product_serial", "CZC1234XYZ\n");
  CommandOutput got = RunCommandOutput("wmic", {"bios", "get", "serialnumber"}, testing::kPatience);
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(got.output, "SerialNumber  \nCZC1234XYZ\n");
}

// Real processes of a made-up image name: two started as they are, one through a symbolic link
// (the file it runs names it), and a program of another name in a folder named like the image.
// The task list counts the three by image name, and taskkill ends those three, and only them.
TEST(PosixStandIn, TaskListAndTaskKillAgreeOnTheImageName) {
  config::TestDir dir;
  fs::path image = dir.path() / "Standin Count Probe.exe";
  fs::copy_file("/bin/sleep", image);
  fs::path link = dir.path() / "Started Through A Link.exe";
  fs::create_symlink(image, link);
  fs::path folder = dir.path() / "Standin Count Probe.exe folder";
  fs::create_directories(folder);
  fs::copy_file("/bin/sleep", folder / "bystander");
  auto start = [](const fs::path& path) {
    std::string program = path.string(), seconds = "300";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
  };
  std::vector<pid_t> app = {start(image), start(image), start(link)};
  pid_t bystander = start(folder / "bystander");

  Command tasklist{R"(C:\Windows\System32\tasklist.exe)", {}};
  Command find{R"(C:\Windows\System32\find.exe)", {"/I", "/C", "standin count PROBE"}};
  std::string last;
  EXPECT_TRUE(testing::WaitFor([&] { return (last = RunPipe(tasklist, find, testing::kPatience).output) == "3\n"; }))
      << last;

  CommandOutput killed = RunCommand("taskkill", {"/IM", "STANDIN COUNT PROBE.EXE", "/F"}, testing::kPatience);
  EXPECT_FALSE(killed.error.has_value()) << killed.output;
  for (pid_t pid : app) {
    int status = 0;
    EXPECT_TRUE(testing::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << pid << " runs on";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  EXPECT_EQ(RunPipe(tasklist, find, testing::kPatience).output, "0\n");
  int status = 0;
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "a process of another image name was killed";
  for (pid_t pid : {app[0], app[1], app[2], bystander}) {
    if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, &status, 0);
  }

  CommandOutput none = RunCommand("taskkill", {"/IM", "Standin Count Probe.exe", "/F"}, testing::kPatience);
  ASSERT_TRUE(none.error.has_value());
  EXPECT_EQ(none.error->message(), "exit status 128");
}

}  // namespace
}  // namespace winsystem
