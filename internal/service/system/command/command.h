// The command runner: external programs started with exactly the given arguments, waited for,
// their output captured. On Windows a program given by bare name is taken from the system
// directory (System32, or its wbem and WindowsPowerShell\v1.0 folders), never from the search
// path or the current directory. On the simulated host the Windows programs the service uses run
// as POSIX stand-ins (see posix_standins.h).
//
// Every run has a time limit. A command runs together with everything it starts (on Windows in a
// job object that ends its processes when closed, on POSIX in a process group of its own); when
// the limit passes, all of them are ended and the run fails. Whatever of that group still runs
// when the command has ended is ended too, so no run leaves a process behind.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace winsystem {

// What a command wrote and how it ended.
struct CommandOutput {
  std::string output;  // standard output and standard error together, in the order written
  base::Status error;  // set when it could not be started, ended with a non-zero exit code or
                       // did not end within its limit
};

// (program name, arguments, time limit) → output.
using CommandRunner = std::function<CommandOutput(const std::string& name, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit)>;

// Runs `name` with `args` and waits for it, at most `limit`; standard input is the null device.
// The error texts are "exit status <n>" for a non-zero exit code, the reason when it cannot be
// started, and TimedOut's text when the limit passed; the output read until then is returned
// with the error.
CommandOutput RunCommand(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit);

// RunCommand, capturing standard output only; standard error goes to the null device.
CommandOutput RunCommandOutput(const std::string& name, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit);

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
    kTimedOut,    // the two did not both end within the limit
  };
  std::string output;  // the second command's standard output (only)
  Failure failure = Failure::kNone;
  base::Status error;
};

// first | second, time limit -> output.
using PipeRunner =
    std::function<PipeOutput(const Command& first, const Command& second, std::chrono::milliseconds limit)>;

// Runs `first` with its standard output piped into the standard input of `second`, captures the
// standard output of `second` until it ends, then waits for `first` too, all within `limit`.
// Standard error of both goes to the null device.
PipeOutput RunPipe(const Command& first, const Command& second, std::chrono::milliseconds limit);

// The error of a run that did not end within `limit`: "<command> did not end within <limit>"
// with the command text quoted and the limit as "15s" or "300ms", followed by "; output so far: "
// and the output when there is some.
base::Error TimedOut(const std::string& command, std::chrono::milliseconds limit, const std::string& output);

}  // namespace winsystem
