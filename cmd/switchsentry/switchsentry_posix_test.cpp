// Runs the real switchsentry program (beside this test program) with its standard output and
// error on pipes; each SIGUSR1 stands for one desktop switch.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace switchsentry {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWord = "desktopChangeEvent";
// Generous, for a loaded machine; a passing run waits far less.
constexpr auto kWaitLimit = 60s;
// How long nothing may arrive on standard output for the program to count as waiting silently.
constexpr int kStaysQuietMs = 1500;

// The program runs in a zone five and a half hours east of UTC, so that a line stamped in UTC
// or in this machine's zone stands out.
constexpr const char* kZone = "TZ=XYZ-5:30";
constexpr std::time_t kZoneOffset = 5 * 3600 + 30 * 60;

// The time in the program's zone as the standard logger writes it.
std::string ZoneStamp() {
  std::time_t shifted = std::time(nullptr) + kZoneOffset;
  std::tm t{};
  gmtime_r(&shifted, &t);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &t));
}

std::string SentryPath() {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "switchsentry";
}

// Waits until `done()` holds, looking again every few milliseconds; false after the wait limit.
bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Reads `fd` into `into` until `done(into)` holds; false at the end of the pipe or after the
// wait limit.
bool ReadUntil(int fd, std::string& into, const std::function<bool(const std::string&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done(into)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
  }
  return true;
}

class SwitchSentry : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // Starts the program with default handling of every signal; with `read_output` false the
  // reader of its standard output goes away at once. Waits for the two progress lines.
  void Start(bool read_output = true) {
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGUSR1);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env_text{kZone};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TZ=", 3) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::string path = SentryPath();
    char* argv[] = {path.data(), nullptr};

    started_at_ = ZoneStamp();
    int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    err_fd_ = err[0];
    if (read_output) {
      out_fd_ = out[0];
    } else {
      ::close(out[0]);
    }
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);

    ASSERT_TRUE(ReadUntil(err_fd_, errors_, [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') >= 2; }))
        << "no progress lines on standard error: " << errors_;
    lines_at_ = ZoneStamp();
  }

  // Ends the program (if it still runs) and collects everything it wrote.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    auto to_the_end = [](const std::string&) { return false; };
    if (out_fd_ >= 0) {
      ReadUntil(out_fd_, output_, to_the_end);
      ::close(out_fd_);
      out_fd_ = -1;
    }
    if (err_fd_ >= 0) {
      ReadUntil(err_fd_, errors_, to_the_end);
      ::close(err_fd_);
      err_fd_ = -1;
    }
  }

  // Stands in for one desktop switch.
  void Switch() { ::kill(pid_, SIGUSR1); }

  bool WaitForWords(size_t count) {
    return ReadUntil(out_fd_, output_, [&](const std::string& s) { return s.size() >= count * kWord.size(); });
  }

  // Nothing arrives on standard output for a while, and the program keeps its end open: it is
  // still running.
  bool QuietAndRunning() {
    pollfd p{out_fd_, POLLIN, 0};
    return ::poll(&p, 1, kStaysQuietMs) == 0;
  }

  // Whether the program has ended; its wait status is then in status_.
  bool Ended() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

  std::string EndDescription() const {
    if (WIFSIGNALED(status_)) return std::string("killed by ") + ::strsignal(WTERMSIG(status_));
    return "exit code " + std::to_string(WEXITSTATUS(status_));
  }

  // The write calls the program has made so far, failed ones included.
  long WriteCalls() const {
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    long value = -1;
    while (io >> key >> value) {
      if (key == "syscw:") return value;
    }
    return -1;
  }

  // The write calls once the count has not moved for a while: an instrumented build may make
  // writes of its own right after the progress lines.
  // A count that never settles is returned as it stands at the wait limit.
  long SettledWriteCalls() const {
    long count = WriteCalls();
    WaitUntil([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStaysQuietMs / 5));
      long now = WriteCalls();
      std::swap(now, count);
      return now == count;
    });
    return count;
  }

  // Checks both progress lines: the standard logger's form, in order, stamped with the
  // program's local time between the start and their arrival.
  void ExpectProgressLines() const {
    std::smatch m;
    static const std::regex kLines(
        "(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}) procSetWinEventHook S\n"
        "(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}) procSetWinEventHook E\n");
    ASSERT_TRUE(std::regex_match(errors_, m, kLines)) << "standard error: " << errors_;
    for (int i : {1, 2}) {
      EXPECT_LE(started_at_, m[i].str());
      EXPECT_LE(m[i].str(), lines_at_);
    }
  }

  pid_t pid_ = -1;
  int status_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string started_at_;
  std::string lines_at_;
  std::string output_;
  std::string errors_;
};

TEST_F(SwitchSentry, LogsTwoProgressLinesThenWaitsSilently) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(QuietAndRunning());
  Stop();
  ExpectProgressLines();
  EXPECT_EQ(output_, "");
}

TEST_F(SwitchSentry, ReportsEachSwitchBackToBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (size_t i = 1; i <= 3; ++i) {
    Switch();
    ASSERT_TRUE(WaitForWords(i)) << "after switch " << i << ": " << output_;
  }
  Stop();
  EXPECT_EQ(output_, "desktopChangeEventdesktopChangeEventdesktopChangeEvent");
  ExpectProgressLines();
}

TEST_F(SwitchSentry, KeepsRunningWhenTheReaderHasGone) {
  ASSERT_NO_FATAL_FAILURE(Start(/*read_output=*/false));
  long before = SettledWriteCalls();
  ASSERT_GE(before, 2);
  // Each switch makes one write that fails; the next one is only taken if the program survived.
  for (long i = 1; i <= 3; ++i) {
    Switch();
    ASSERT_TRUE(WaitUntil([&] { return Ended() || WriteCalls() >= before + i; }));
    ASSERT_FALSE(Ended()) << "after switch " << i << " the program ended: " << EndDescription();
  }
  EXPECT_EQ(WriteCalls(), before + 3);
}

}  // namespace
}  // namespace switchsentry
