#include "tests/e2e/bench/private_host.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The exit code that reports `status` (a wait status) to the parent.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Waits for `child` and ends this process with its exit code.
[[noreturn]] void ExitWith(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(ExitCodeOf(status));
}

// Reports on standard error a process that `info` shows ended by a signal that nobody here sends
// (SIGKILL and SIGTERM are how programs of a run are ended): a crash of a program whose own
// output may go nowhere, the detached assist app's for one. The process must not be reaped yet.
void ReportCrash(const siginfo_t& info) {
  if (info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED) return;
  if (info.si_status == SIGKILL || info.si_status == SIGTERM) return;
  char comm[64] = "?";
  int fd = ::open(("/proc/" + std::to_string(info.si_pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, comm, sizeof comm - 1);
    comm[n > 0 ? n - 1 : 0] = '\0';  // without its newline
    ::close(fd);
  }
  std::fprintf(stderr, "private host: process %d (%s) ended by signal %d (%s)\n", info.si_pid, comm, info.si_status,
               ::strsignal(info.si_status));
}

// As the namespace's first process: reaps every child, reporting crashes, and ends with `tests`'s
// exit code once it ends, which makes the kernel end every other process of the namespace.
[[noreturn]] void ReapUntil(pid_t tests) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0) ReportCrash(info);
    int status = 0;
    pid_t done = ::waitpid(info.si_pid > 0 ? info.si_pid : -1, &status, 0);
    if (done == tests) ::_exit(ExitCodeOf(status));
    if (done < 0 && errno != EINTR) ::_exit(1);
  }
}

std::string LoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed("socket");
  struct ifreq request {};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string problem;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    problem = Failed("reading the flags of lo");
  } else {
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) problem = Failed("bringing lo up");
  }
  ::close(fd);
  return problem;
}

std::vector<pid_t> OtherProcesses() {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pid_t pid = std::stoi(name);
    if (pid != 1 && pid != ::getpid()) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

std::string EnterPrivateHost() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS) != 0) {
    return Failed("unshare of the network, process and mount namespaces (this needs root)");
  }
  pid_t first = ::fork();
  if (first < 0) return Failed("fork");
  if (first > 0) ExitWith(first);

  // The namespace's first process. It dies with the caller (a killed test run leaves nothing).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  pid_t tests = ::fork();
  if (tests < 0) ::_exit(1);
  if (tests > 0) ReapUntil(tests);

  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Failed("making / private");
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return Failed("mounting /proc");
  }
  return LoopbackUp();
}

void KillOtherProcesses() {
  for (pid_t pid : OtherProcesses()) ::kill(pid, SIGKILL);
  // Children of the caller are reaped here, the others by the namespace's first process.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !OtherProcesses().empty() && std::chrono::steady_clock::now() < deadline;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace e2e
