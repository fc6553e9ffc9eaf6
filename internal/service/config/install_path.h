// Where the assist app's executable is installed: beside this program.
#pragma once

#include <string>

namespace config {

inline constexpr const char* kRURExecutableName = "Corvane Darera Vidodu.exe";

// The assist app's executable beside the program named by the first argument of this process's
// command line (see RURInstallationPathFor).
std::string GetWinRURInstallationPath();

// The folder of `arg0`, made absolute, joined with kRURExecutableName; when the folder cannot be
// made absolute, "C:\Program Files\Corvane Darera Vidodu\Corvane Darera Vidodu.exe" (mapped to
// this platform).
std::string RURInstallationPathFor(const std::string& arg0);

// The first argument of this process's command line, as UTF-8; empty when it cannot be read.
std::string ProgramArg0();

}  // namespace config
