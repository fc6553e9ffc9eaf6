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
  // Windows only: the start-up information's desktop, dwFlags and wShowWindow.
  std::string desktop;
  uint32_t startup_flags = 0;
  uint32_t show_window = 0;
};

StartInfo ReadStartInfo(int argc, char** argv);

// Sleeps until the process is killed.
[[noreturn]] void Hold();

}  // namespace winsystem::probe
