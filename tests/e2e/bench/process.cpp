/*
 * Spawns programs as child processes, waits for them or kills them, and finds running processes
 * through /proc. A Process is started by its constructor, and the stored wait status marks that
 * the child has been reaped: Signal, Kill and WaitForExit look at it first, because a reaped pid
 * may be given to a stranger. Output goes to files rather than pipes, so it can be read while the
 * child runs and after its end. The free functions poll a condition or take snapshots that may be
 * out of date at once.
 */
#include "tests/e2e/bench/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWaitStep = 10ms;

// Cuts at the NUL bytes that end the items of cmdline and environ in /proc: "a\0b\0" gives "a" and
// "b". Text behind the last NUL is dropped.
std::vector<std::string> NulSeparated(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    items.push_back(text.substr(start, end - start));
  }
  return items;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir,
                 const std::string& name)
    : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so the output files are opened before the folder changes
  // and a relative `dir` is not applied twice.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The destructor does not run after this throw, which matters: with pid_ still -1, Kill would
  // signal every process it may reach.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Process::~Process() { Kill(); }

void Process::Signal(int signal_number) const {
  if (!status_) ::kill(pid_, signal_number);
}

void Process::Kill() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Retries an interrupted wait only, so the loop also ends when the child has been reaped
  // elsewhere.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
}

// Looks at the child before the deadline, so a limit of 0 still makes one check, which Running
// uses. Later calls answer from the stored status.
std::optional<int> Process::WaitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kWaitStep);
  }
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

bool Process::Running() { return !WaitForExit(0ms).has_value(); }

std::string Process::Output() const { return ReadFile(out_); }
std::string Process::Errors() const { return ReadFile(err_); }

std::vector<std::string> BaseEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // The sanitizer settings go along, so that the programs of an instrumented build report (and
  // suppress) as the test itself does.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<ProcessInfo> ProcessesOf(const fs::path& program) {
  std::vector<ProcessInfo> found;
  const fs::path wanted = fs::weakly_canonical(program);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Skips names like "self", which would list the caller a second time.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    // A process can end between the listing and this read, and a zombie has no readable exe link;
    // both are passed over.
    if (ec || exe != wanted) continue;
    ProcessInfo p;
    p.pid = std::stoi(name);
    p.args = NulSeparated(ReadFile(entry.path() / "cmdline"));
    p.environment = NulSeparated(ReadFile(entry.path() / "environ"));
    found.push_back(std::move(p));
  }
  std::sort(found.begin(), found.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return found;
}

std::optional<std::string> EnvValue(const std::vector<std::string>& environment, const std::string& name) {
  for (const auto& entry : environment) {
    // The '=' must follow directly, so "PATHS=x" does not match "PATH"; "PATH=" gives an empty
    // text, not nullopt.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// Checks the condition at least once, even with a limit of 0. The limit does not cut short a slow
// condition.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return "";  // a read failed: the /proc files of a process that ends while being read do so
  }
}

}  // namespace e2e
