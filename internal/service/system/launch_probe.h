// How the launch probe test program was started, as its platform reports it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winsystem::probe {

struct StartInfo {
  std::string self_path;                 // the program's own file
  uint32_t pid = 0;
  std::vector<std::string> args;         // as the platform splits the command line
  std::string command_line;              // Windows only: the raw command line
  std::vector<std::string> environment;  // "NAME=value" entries
};

StartInfo ReadStartInfo(int argc, char** argv);

// Sleeps until the process is killed.
[[noreturn]] void Hold();

}  // namespace winsystem::probe
