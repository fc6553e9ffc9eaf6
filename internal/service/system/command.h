// The command runner: external programs started with exactly the given arguments, waited for,
// their output captured. On Windows a program given by bare name is taken from the system
// directory (System32, or its wbem and WindowsPowerShell\v1.0 folders), never from the search
// path or the current directory. On the simulated host the Windows programs the service uses run
// as POSIX stand-ins (see posix_standins.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace winsystem {

// What a command wrote and how it ended.
struct CommandOutput {
  std::string output;  // standard output and standard error together, in the order written
  base::Status error;  // set when it could not be started or ended with a non-zero exit code
};

// (program name, arguments) → output.
using CommandRunner = std::function<CommandOutput(const std::string& name, const std::vector<std::string>& args)>;

// Runs `name` with `args` and waits for it; standard input is the null device. The error texts
// are "exit status <n>" for a non-zero exit code, and the reason when it cannot be started.
CommandOutput RunCommand(const std::string& name, const std::vector<std::string>& args);

// RunCommand, capturing standard output only; standard error goes to the null device.
CommandOutput RunCommandOutput(const std::string& name, const std::vector<std::string>& args);

// A program and its arguments.
struct Command {
  std::string name;
  std::vector<std::string> args;
  // The name and the arguments joined with blanks, as logs show a command.
  std::string String() const;
};

// The outcome of `first | second`.
struct PipeOutput {
  enum class Failure {
    kNone,
    kPipe,        // the pipe between the two could not be made
    kStartFirst,  // the first command could not be started
    kSecond,      // the second could not be started or ended with a non-zero exit code
  };
  std::string output;  // the second command's standard output (only)
  Failure failure = Failure::kNone;
  base::Status error;
};

// first | second -> output.
using PipeRunner = std::function<PipeOutput(const Command& first, const Command& second)>;

// Runs `first` with its standard output piped into the standard input of `second`, captures the
// standard output of `second` until it ends, then waits for `first` too. Standard error of both
// goes to the null device.
PipeOutput RunPipe(const Command& first, const Command& second);

}  // namespace winsystem
