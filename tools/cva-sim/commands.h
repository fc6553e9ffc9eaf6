// The control commands of the device-agent simulator, one per line, from standard input or the
// control port.
#pragma once

#include <string>
#include <string_view>

#include "tools/cva-sim/agent.h"

namespace cvasim {

// What a command asks of the program besides its reply.
enum class After { kContinue, kExit };

struct Reply {
  // "ok: ..." or "error: ...".
  std::string text;
  After after = After::kContinue;
};

// Runs one command line on `agent`.
Reply RunCommand(Agent& agent, std::string_view line);

// The commands and their forms, for --help and the "help" command.
extern const char kCommandHelp[];

}  // namespace cvasim
