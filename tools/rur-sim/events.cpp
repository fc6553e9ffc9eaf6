/*
 * Reports each event on standard error first and then, if the log file opened, as a UTC-stamped
 * line there. The constructor announces its own outcome through Line, so a null file_ alone
 * decides whether the file is written.
 */
#include "tools/rur-sim/events.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace rursim {

Events::Events(const std::string& log_path) {
  std::error_code ec;
  // A failure here is not reported itself; it shows up as fopen failing below.
  std::filesystem::create_directories(std::filesystem::path(log_path).parent_path(), ec);
  file_.reset(std::fopen(log_path.c_str(), "a"));
  if (file_ == nullptr) {
    Line("cannot open the log file " + log_path + ": " + std::strerror(errno));
  } else {
    Line("log file " + log_path);
  }
}

void Events::Line(const std::string& text) {
  std::fprintf(stderr, "rur-sim: %s\n", text.c_str());
  if (file_ == nullptr) return;
  // Milliseconds, so that an observer can time the app's steps against other programs' records.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part below one second: 1700000000042 gives 42, printed as "042".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::fprintf(file_.get(), "%s.%03dZ %s\n", stamp, static_cast<int>(millis), text.c_str());
  // The process runs until killed, which would lose buffered lines.
  std::fflush(file_.get());
}

}  // namespace rursim
