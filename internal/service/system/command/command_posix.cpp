#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/environment/environment.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/command/posix_standins.h"

namespace winsystem {
namespace {

using Clock = std::chrono::steady_clock;

base::Error Errno(int code) {
  return base::Error(base::SystemErrorText(std::error_code(code, std::generic_category())));
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

base::Status MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Errno(errno);
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return std::nullopt;
}

base::Result<Fd> OpenNull() {
  Fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return base::PathErrno("open", "/dev/null", errno);
  return null_device;
}

// A started program: its process id, a descriptor that becomes readable when it has ended, and,
// once collected, how it ended.
struct Child {
  pid_t pid = -1;
  Fd ended;
  bool exited = false;
  int status = 0;
};

// Starts the stand-in of `name` with its standard streams on the given descriptors, in the process
// group `group` (0: a new group that the program leads). The program gets a copy of the
// environment taken under the environment's lock.
base::Result<Child> Spawn(const std::string& name, const std::vector<std::string>& args, int in, int out, int err,
                          pid_t group) {
  // A NUL character would silently cut the text short: refused, as on Windows.
  auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (has_nul(name) || std::any_of(args.begin(), args.end(), has_nul)) return base::Error("invalid argument");
  PosixCommand command = PosixStandIn(name, args);
  std::vector<std::string> strings;
  strings.push_back(command.program);
  strings.insert(strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment::EnvironmentSnapshot();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // Only the three standard streams reach the program, as on Windows, where the child inherits
  // exactly those handles.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, group);
  Child child;
  int rc = ::posix_spawnp(&child.pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return base::Errorf("exec: %q: %s", command.program, base::SystemErrorText(std::error_code(rc, std::generic_category())));
  }
  // The system call itself: the C library's declaration of pidfd_open lacks C linkage in C++.
  child.ended = Fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  if (child.ended.get() < 0) {
    int code = errno;
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return base::Errorf("pidfd_open: %s", Errno(code).message());
  }
  return child;
}

enum class Ended { kAll, kTimedOut };

// Reads `out` (when given) into `output` until its end, and waits until every child has ended,
// both until `deadline`.
base::Result<Ended> Await(Fd* out, std::string& output, const std::vector<Child*>& children,
                          Clock::time_point deadline) {
  while (true) {
    std::vector<pollfd> fds;
    std::vector<Child*> watched;
    bool reading = out != nullptr && out->get() >= 0;
    if (reading) fds.push_back({out->get(), POLLIN, 0});
    for (Child* child : children) {
      if (child->exited) continue;
      fds.push_back({child->ended.get(), POLLIN, 0});
      watched.push_back(child);
    }
    if (fds.empty()) return Ended::kAll;
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return Ended::kTimedOut;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(remaining.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::Errorf("poll: %s", Errno(errno).message());
    }
    size_t first_child = 0;
    if (reading) {
      first_child = 1;
      if (fds[0].revents != 0) {
        char buffer[4096];
        ssize_t got = ::read(out->get(), buffer, sizeof buffer);
        if (got > 0) {
          output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          out->Reset();
        }
      }
    }
    for (size_t i = first_child; i < fds.size(); ++i) {
      if (fds[i].revents != 0) watched[i - first_child]->exited = true;
    }
  }
}

// Ends whatever of the run is left, the process group `group` and each child itself, and collects
// the children's exit statuses. The children are not yet collected, so `group` still names this
// run's group.
void Finish(const std::vector<Child*>& children, pid_t group) {
  ::kill(-group, SIGKILL);
  for (Child* child : children) {
    if (!child->exited) ::kill(child->pid, SIGKILL);
  }
  for (Child* child : children) {
    while (::waitpid(child->pid, &child->status, 0) < 0 && errno == EINTR) {
    }
  }
}

// "exit status <n>" or "signal: <name>" when the wait status is not exit code 0.
base::Status ExitStatus(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return base::Errorf("exit status %d", WEXITSTATUS(status));
  }
  return base::Errorf("signal: %s", ::strsignal(WTERMSIG(status)));
}

// Runs the command with its standard output (and, when `with_errors`, its standard error) captured.
CommandOutput Capture(const std::string& name, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                      bool with_errors) {
  Clock::time_point deadline = Clock::now() + limit;
  auto null_device = OpenNull();
  if (!null_device.ok()) return {"", null_device.error()};
  Fd read_end, write_end;
  if (auto error = MakePipe(read_end, write_end)) return {"", error};
  auto child =
      Spawn(name, args, null_device->get(), write_end.get(), with_errors ? write_end.get() : null_device->get(), 0);
  write_end.Reset();
  if (!child.ok()) return {"", child.error()};
  std::string output;
  auto ended = Await(&read_end, output, {&*child}, deadline);
  Finish({&*child}, child->pid);
  if (!ended.ok()) return {output, ended.error()};
  if (*ended == Ended::kTimedOut) return {output, TimedOut(Command{name, args}.String(), limit, output)};
  return {std::move(output), ExitStatus(child->status)};
}

}  // namespace

CommandOutput RunCommand(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  return Capture(name, args, limit, true);
}

CommandOutput RunCommandOutput(const std::string& name, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
  return Capture(name, args, limit, false);
}

PipeOutput RunPipe(const Command& first, const Command& second, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  PipeOutput result;
  auto null_device = OpenNull();
  Fd pipe_read, pipe_write;
  base::Status pipe_error = null_device.ok() ? MakePipe(pipe_read, pipe_write) : null_device.error();
  if (pipe_error) {
    result.failure = PipeOutput::Failure::kPipe;
    result.error = pipe_error;
    return result;
  }
  auto first_child = Spawn(first.name, first.args, null_device->get(), pipe_write.get(), null_device->get(), 0);
  pipe_write.Reset();
  if (!first_child.ok()) {
    result.failure = PipeOutput::Failure::kStartFirst;
    result.error = first_child.error();
    return result;
  }

  // The second program joins the first one's process group, so that one kill ends both.
  std::vector<Child*> children{&*first_child};
  Fd out_read, out_write;
  base::Status second_error = MakePipe(out_read, out_write);
  std::optional<Child> second_child;
  if (!second_error) {
    auto started =
        Spawn(second.name, second.args, pipe_read.get(), out_write.get(), null_device->get(), first_child->pid);
    if (started.ok()) {
      second_child = std::move(*started);
      children.push_back(&*second_child);
    } else {
      second_error = started.error();
    }
  }
  pipe_read.Reset();
  out_write.Reset();
  auto ended = Await(second_child ? &out_read : nullptr, result.output, children, deadline);
  Finish(children, first_child->pid);
  if (!second_error) {
    if (!ended.ok()) {
      second_error = ended.error();
    } else if (*ended == Ended::kTimedOut) {
      result.failure = PipeOutput::Failure::kTimedOut;
      result.error = TimedOut(first.String() + " | " + second.String(), limit, result.output);
      return result;
    } else {
      second_error = ExitStatus(second_child->status);
    }
  }
  if (second_error) {
    result.failure = PipeOutput::Failure::kSecond;
    result.error = second_error;
  }
  return result;
}

}  // namespace winsystem
