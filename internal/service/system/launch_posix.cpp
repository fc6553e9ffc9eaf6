#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/environment/environment.h"
#include "platform/posix/machine.h"
#include "platform/utf16.h"
#include "internal/service/system/close_descriptors_posix.h"
#include "internal/service/system/command/command_line.h"
#include "internal/service/system/launch.h"

namespace winsystem {
namespace {

// What Windows says for ERROR_NO_MORE_FILES, the end of a process walk without a match.
constexpr const char* kNoMoreFiles = "There are no more files.";
constexpr const char* kSessionVariable = "DEDARU_SESSION_ID";

base::Error Errno(int code) { return base::Error(base::SystemErrorText(std::error_code(code, std::generic_category()))); }

// The "name=value" entries of a UTF-16 environment block.
std::vector<std::string> BlockEntries(const EnvBlock& block) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < block.size() && block[start] != u'\0') {
    size_t end = block.find(u'\0', start);
    if (end == EnvBlock::npos) end = block.size();
    entries.push_back(platform::Utf8FromUtf16(std::u16string_view(block).substr(start, end - start)));
    start = end + 1;
  }
  return entries;
}

// The steps of a launch after fork; a failing one is reported to the service with its errno.
enum class Step : int { kFork, kNullDevice, kStandardStreams, kDirectory, kExec };
struct ChildFailure {
  Step step;
  int code;
};

// Writes the failed step and errno to `fd` and ends this (forked) process; only
// async-signal-safe calls.
[[noreturn]] void FailChild(int fd, Step step) {
  ChildFailure failure{step, errno};
  ssize_t ignored = ::write(fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// The error text of a failed step.
base::Error StepError(const ChildFailure& failure, const std::string& directory) {
  std::string reason = Errno(failure.code).message();
  switch (failure.step) {
    case Step::kFork:
      return base::Errorf("fork: %s", reason);
    case Step::kNullDevice:
      return base::Errorf("open /dev/null: %s", reason);
    case Step::kStandardStreams:
      return base::Errorf("dup2: %s", reason);
    case Step::kDirectory:
      return base::Errorf("chdir %s: %s", directory, reason);
    case Step::kExec:
      break;
  }
  return base::Error(reason);
}

}  // namespace

struct SessionToken::State {
  uint32_t session = 0;
};

SessionToken::SessionToken(std::unique_ptr<State> state) : state_(std::move(state)) {}
SessionToken::SessionToken(SessionToken&&) noexcept = default;
SessionToken& SessionToken::operator=(SessionToken&&) noexcept = default;
SessionToken::~SessionToken() = default;

base::Result<SessionToken> DuplicateSystemTokenFromSessionID(uint32_t session) {
  auto machine = platform::LoadMachine();
  if (!machine.ok()) return machine.error();
  for (const auto& simulated : machine->sessions) {
    if (simulated.id == session && simulated.winlogon) {
      auto state = std::make_unique<SessionToken::State>();
      state->session = session;
      return SessionToken(std::move(state));
    }
  }
  return base::Error(kNoMoreFiles);
}

bool SameEnvName(std::string_view a, std::string_view b) { return a == b; }

base::Result<std::vector<std::string>> TokenEnvironment(const SessionToken&) {
  return environment::EnvironmentSnapshot();
}

base::Status StartProcessAsUser(const SessionToken& token, const std::u16string& application,
                                const std::optional<std::u16string>& command_line,
                                const std::optional<std::u16string>& directory, const EnvBlock& environment) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::string path = platform::Utf8FromUtf16(application);
  std::vector<std::string> args =
      ParseWindowsCommandLine(command_line ? platform::Utf8FromUtf16(*command_line) : QuoteWindowsArg(path));
  std::vector<std::string> env;
  for (auto& entry : BlockEntries(environment)) {
    if (!entry.starts_with(std::string(kSessionVariable) + "=")) env.push_back(std::move(entry));
  }
  env.push_back(base::Sprintf("%s=%d", kSessionVariable, token.state().session));
  std::string dir = directory ? platform::Utf8FromUtf16(*directory) : "";
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  long descriptor_limit = ::sysconf(_SC_OPEN_MAX);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Errno(errno);
  pid_t child = ::fork();
  if (child < 0) {
    int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Errno(code);
  }
  if (child == 0) {
    // The intermediate process: a new session, then the program in a grandchild, so that the
    // program is nobody's child here and runs on when the service ends.
    ::close(report[0]);
    ::setsid();
    pid_t program = ::fork();
    if (program < 0) FailChild(report[1], Step::kFork);
    if (program > 0) ::_exit(0);
    int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device < 0) FailChild(report[1], Step::kNullDevice);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::dup2(null_device, stream) < 0) FailChild(report[1], Step::kStandardStreams);
    }
    // Like a launch without handle inheritance: none of the service's descriptors reach the program.
    CloseDescriptorsOnExec(report[1], descriptor_limit, ::close_range);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) FailChild(report[1], Step::kDirectory);
    ::execve(path.c_str(), argv.data(), envp.data());
    FailChild(report[1], Step::kExec);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) return StepError(failure, dir);
  return std::nullopt;
}

}  // namespace winsystem
