#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/base/format.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/command/command_line.h"

namespace winsystem {
namespace {

using platform::ScopedHandle;
using Clock = std::chrono::steady_clock;

// How often a run looks for new output while its programs have written none.
constexpr std::chrono::milliseconds kOutputPollInterval{10};
// How long the programs of a run that was ended may take to go away.
constexpr std::chrono::milliseconds kEndWait{5000};

DWORD Milliseconds(Clock::duration duration) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<DWORD>(std::clamp<int64_t>(ms, 0, INFINITE - 1));
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program file for `name`: a name with a path is used as it is; a bare name is looked up in
// the system directory and its folders of the standard tools, ".exe" added when it has no
// extension.
base::Result<std::wstring> ResolveProgram(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return platform::Utf8ToWide(name);
  wchar_t system_dir[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return platform::WinError(::GetLastError());
  std::wstring file = platform::Utf8ToWide(name);
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  std::wstring base(system_dir, length);
  for (const wchar_t* folder : {L"", L"\\wbem", L"\\WindowsPowerShell\\v1.0"}) {
    std::wstring candidate = base + folder + L"\\" + file;
    if (IsFile(candidate)) return candidate;
  }
  return base::Errorf("exec: %q: executable file not found in the system directory", name);
}

// An inheritable handle of the null device.
ScopedHandle OpenNull() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ScopedHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
}

base::Status MakePipe(ScopedHandle& read_end, ScopedHandle& write_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_handle = nullptr, write_handle = nullptr;
  if (!::CreatePipe(&read_handle, &write_handle, &inheritable, 0)) return platform::WinError(::GetLastError());
  read_end.reset(read_handle);
  write_end.reset(write_handle);
  return std::nullopt;
}

// A job object that ends every process in it when its last handle is closed.
base::Result<ScopedHandle> MakeJob() {
  ScopedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return platform::WinError(::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return platform::WinError(::GetLastError());
  }
  return job;
}

// Starts `name` with `args` in `job`, which the program has joined before it runs, so that
// everything it starts is in the job too. The child inherits exactly the three standard handles
// given, so that commands run at the same time on other threads never hold each other's pipes
// open.
base::Result<ScopedHandle> Start(const std::string& name, const std::vector<std::string>& args, HANDLE in, HANDLE out,
                                 HANDLE err, HANDLE job) {
  auto program = ResolveProgram(name);
  if (!program.ok()) return program.error();
  std::string command_line = QuoteWindowsArg(platform::WideToUtf8(*program));
  for (const auto& arg : args) command_line += " " + QuoteWindowsArg(arg);
  if (command_line.find('\0') != std::string::npos) return base::Error("invalid argument");
  std::wstring wide_command_line = platform::Utf8ToWide(command_line);

  HANDLE inherited[3];
  size_t count = 0;
  for (HANDLE h : {in, out, err}) {
    if (std::find(inherited, inherited + count, h) == inherited + count) inherited[count++] = h;
  }
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<char> attribute_buffer(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
    return platform::WinError(::GetLastError());
  }
  struct AttributeListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListOwner() { ::DeleteProcThreadAttributeList(list); }
  } owner{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
    return platform::WinError(::GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program->c_str(), wide_command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
    DWORD code = ::GetLastError();
    return base::Errorf("exec: %q: %s", name, platform::WinErrorText(code));
  }
  ScopedHandle owned_process(process.hProcess), thread(process.hThread);
  if (!::AssignProcessToJobObject(job, process.hProcess) || ::ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    DWORD code = ::GetLastError();
    ::TerminateProcess(process.hProcess, 1);
    return base::Errorf("exec: %q: %s", name, platform::WinErrorText(code));
  }
  return owned_process;
}

// "exit status <n>" when the ended process's exit code is not 0.
base::Status ExitStatus(HANDLE process) {
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process, &exit_code)) return platform::WinError(::GetLastError());
  if (exit_code != 0) return base::Errorf("exit status %d", static_cast<unsigned long>(exit_code));
  return std::nullopt;
}

// Reads `out` (when given) into `output` until every writer has closed it, then waits until every
// process has ended, both until `deadline`. Whether all of that happened in time.
bool Await(HANDLE out, std::string& output, const std::vector<HANDLE>& processes, Clock::time_point deadline) {
  while (out != nullptr) {
    DWORD available = 0;
    if (!::PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr)) break;  // closed and drained
    if (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!::ReadFile(out, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) break;
      output.append(buffer, got);
      continue;
    }
    Clock::duration remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return false;
    ::Sleep(Milliseconds(std::min<Clock::duration>(remaining, kOutputPollInterval)));
  }
  for (HANDLE process : processes) {
    if (::WaitForSingleObject(process, Milliseconds(deadline - Clock::now())) != WAIT_OBJECT_0) return false;
  }
  return true;
}

// Ends everything still running in `job`; after a run that did not end in time, also waits a
// little for its `processes` to go.
void Finish(HANDLE job, const std::vector<HANDLE>& processes, bool ended) {
  ::TerminateJobObject(job, 1);
  if (ended) return;
  for (HANDLE process : processes) ::WaitForSingleObject(process, Milliseconds(kEndWait));
}

// Runs the command with its standard output (and, when `with_errors`, its standard error) captured.
CommandOutput Capture(const std::string& name, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                      bool with_errors) {
  Clock::time_point deadline = Clock::now() + limit;
  ScopedHandle null_device = OpenNull();
  if (!null_device) return {"", platform::WinError(::GetLastError())};
  ScopedHandle read_end, write_end;
  if (auto error = MakePipe(read_end, write_end)) return {"", error};
  auto job = MakeJob();
  if (!job.ok()) return {"", job.error()};
  auto process = Start(name, args, null_device.get(), write_end.get(),
                       with_errors ? write_end.get() : null_device.get(), job->get());
  write_end.reset();
  if (!process.ok()) return {"", process.error()};
  std::string output;
  bool ended = Await(read_end.get(), output, {process->get()}, deadline);
  Finish(job->get(), {process->get()}, ended);
  if (!ended) return {output, TimedOut(Command{name, args}.String(), limit, output)};
  return {std::move(output), ExitStatus(process->get())};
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
  ScopedHandle null_device = OpenNull();
  ScopedHandle pipe_read, pipe_write;
  base::Status pipe_error = null_device ? MakePipe(pipe_read, pipe_write) : platform::WinError(::GetLastError());
  auto job = pipe_error ? base::Result<ScopedHandle>(*pipe_error) : MakeJob();
  if (!job.ok()) {
    result.failure = PipeOutput::Failure::kPipe;
    result.error = job.error();
    return result;
  }
  auto first_process =
      Start(first.name, first.args, null_device.get(), pipe_write.get(), null_device.get(), job->get());
  pipe_write.reset();
  if (!first_process.ok()) {
    result.failure = PipeOutput::Failure::kStartFirst;
    result.error = first_process.error();
    return result;
  }

  std::vector<HANDLE> processes{first_process->get()};
  ScopedHandle out_read, out_write;
  base::Status second_error = MakePipe(out_read, out_write);
  std::optional<ScopedHandle> second_process;
  if (!second_error) {
    auto started = Start(second.name, second.args, pipe_read.get(), out_write.get(), null_device.get(), job->get());
    if (started.ok()) {
      second_process = std::move(*started);
      processes.push_back(second_process->get());
    } else {
      second_error = started.error();
    }
  }
  pipe_read.reset();
  out_write.reset();
  bool ended = Await(second_process ? out_read.get() : nullptr, result.output, processes, deadline);
  Finish(job->get(), processes, ended);
  if (!second_error && !ended) {
    result.failure = PipeOutput::Failure::kTimedOut;
    result.error = TimedOut(first.String() + " | " + second.String(), limit, result.output);
    return result;
  }
  if (!second_error) second_error = ExitStatus(second_process->get());
  if (second_error) {
    result.failure = PipeOutput::Failure::kSecond;
    result.error = second_error;
  }
  return result;
}

}  // namespace winsystem
