// Progress lines on standard error in the standard logger's form:
// "YYYY/MM/DD HH:MM:SS <text>" and a line feed, in local time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace switchsentry {

// The line for `text` logged at the local time `local`, line feed included.
std::string ProgressLine(const std::tm& local, std::string_view text);

// Writes the line for `text` at the current local time to standard error, as one write.
void LogProgress(std::string_view text);

}  // namespace switchsentry
