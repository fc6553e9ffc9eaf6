#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "internal/service/system/command.h"
#include "internal/service/system/posix_standins.h"

extern char** environ;

namespace winsystem {
namespace {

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
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Error(base::SystemErrorText(std::error_code(errno, std::generic_category())));
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return std::nullopt;
}

// Starts the stand-in of `name` with its standard streams on the given descriptors.
base::Result<pid_t> Spawn(const std::string& name, const std::vector<std::string>& args, int in, int out, int err) {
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // Only the three standard streams reach the program, as on Windows, where the child inherits
  // exactly those handles.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return base::Errorf("exec: %q: %s", command.program, base::SystemErrorText(std::error_code(rc, std::generic_category())));
  }
  return pid;
}

// Waits for `pid`; "exit status <n>" or "signal: <name>" when it did not end with exit code 0.
base::Status Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Error(base::SystemErrorText(std::error_code(errno, std::generic_category())));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return base::Errorf("exit status %d", WEXITSTATUS(status));
  }
  return base::Errorf("signal: %s", ::strsignal(WTERMSIG(status)));
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return out;
    }
  }
}

Fd OpenNull() { return Fd(::open("/dev/null", O_RDWR | O_CLOEXEC)); }

// Runs the command with its standard output (and, when `with_errors`, its standard error) captured.
CommandOutput Capture(const std::string& name, const std::vector<std::string>& args, bool with_errors) {
  Fd null_device = OpenNull();
  Fd read_end, write_end;
  if (auto error = MakePipe(read_end, write_end)) return {"", error};
  auto pid = Spawn(name, args, null_device.get(), write_end.get(), with_errors ? write_end.get() : null_device.get());
  write_end.Reset();
  if (!pid.ok()) return {"", pid.error()};
  std::string output = ReadAll(read_end.get());
  return {std::move(output), Wait(*pid)};
}

}  // namespace

CommandOutput RunCommand(const std::string& name, const std::vector<std::string>& args) {
  return Capture(name, args, true);
}

CommandOutput RunCommandOutput(const std::string& name, const std::vector<std::string>& args) {
  return Capture(name, args, false);
}

PipeOutput RunPipe(const Command& first, const Command& second) {
  PipeOutput result;
  Fd null_device = OpenNull();
  Fd pipe_read, pipe_write;
  if (auto error = MakePipe(pipe_read, pipe_write)) {
    result.failure = PipeOutput::Failure::kPipe;
    result.error = error;
    return result;
  }
  auto first_pid = Spawn(first.name, first.args, null_device.get(), pipe_write.get(), null_device.get());
  pipe_write.Reset();
  if (!first_pid.ok()) {
    result.failure = PipeOutput::Failure::kStartFirst;
    result.error = first_pid.error();
    return result;
  }

  Fd out_read, out_write;
  base::Status second_error = MakePipe(out_read, out_write);
  std::optional<pid_t> second_pid;
  if (!second_error) {
    auto started = Spawn(second.name, second.args, pipe_read.get(), out_write.get(), null_device.get());
    if (started.ok()) {
      second_pid = *started;
    } else {
      second_error = started.error();
    }
  }
  pipe_read.Reset();
  out_write.Reset();
  if (second_pid) {
    result.output = ReadAll(out_read.get());
    second_error = Wait(*second_pid);
  }
  Wait(*first_pid);
  if (second_error) {
    result.failure = PipeOutput::Failure::kSecond;
    result.error = second_error;
  }
  return result;
}

}  // namespace winsystem
