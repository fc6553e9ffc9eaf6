// The process's command line as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The command-line elements, program path first. On Windows they are taken from the wide-character
// command line (so that any character survives) and `argv` is not used.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

}  // namespace platform
