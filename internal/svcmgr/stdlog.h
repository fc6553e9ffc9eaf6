// Lines in the form of the platform's standard logger, which the fatal paths of the command line
// use: the local date and time, a blank, the message, a line end.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace svcmgr {

// "YYYY/MM/DD HH:MM:SS <message>\n" with the local time of `t`; no second line end is added to a
// message that ends with one.
std::string StdLogLine(std::chrono::system_clock::time_point t, std::string_view message);

}  // namespace svcmgr
