// Command lines of Windows programs, which the program itself splits into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace svcmgr {

// `arg` written so that the standard Windows splitting gives it back: unchanged when it holds no
// blank, tab or double quote; otherwise each double quote is escaped with a backslash
// (doubling the backslashes right before it), and an argument with a blank or tab is put in double
// quotes (doubling the backslashes right before the closing one). An empty argument is "".
std::string EscapeArg(std::string_view arg);

// The command line that runs `exePath` with `args`: each escaped, joined by single blanks.
std::string CommandLine(std::string_view exePath, const std::vector<std::string>& args);

}  // namespace svcmgr
