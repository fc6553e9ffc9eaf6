// Programs of an end-to-end run as real child processes of the test: started with a chosen
// environment, their output in files, stopped by signals, killed when their owner goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class Process {
 public:
  // Starts `argv[0]` (a path) with `argv` and exactly the entries "NAME=value" of `env` in the
  // folder `dir`; its standard input reads nothing, its standard output and error go to the files
  // `<name>.out` and `<name>.err` there. Throws std::runtime_error when it cannot be started.
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& dir, const std::string& name);
  // Kills the process unless it has ended, and reaps it.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const;
  // SIGKILL, then waits for the end.
  void Kill();
  // The exit code once the process has ended within `limit`; -1 when a signal ended it; nullopt
  // when it still runs after `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  bool Running();

  std::string Output() const;
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // the wait status, once reaped
  std::filesystem::path out_, err_;
};

// The environment a program of the bench starts with: PATH and the sanitizer settings
// (ASAN_OPTIONS and the like) of the test, and `extra`.
std::vector<std::string> BaseEnvironment(const std::vector<std::string>& extra);

// One running process of this machine, as /proc shows it.
struct ProcessInfo {
  pid_t pid = 0;
  std::vector<std::string> args;         // argv[0] first
  std::vector<std::string> environment;  // "NAME=value"
};

// The live processes (no zombies) whose executable is `program`, in pid order. A process that is
// still being set up can show no arguments or environment yet.
std::vector<ProcessInfo> ProcessesOf(const std::filesystem::path& program);

// The value of `name` in `environment`, if present.
std::optional<std::string> EnvValue(const std::vector<std::string>& environment, const std::string& name);

// Waits, checking every 20 ms, until `condition` holds; whether it did within `limit`.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace e2e
