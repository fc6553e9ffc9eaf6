#include "tools/rur-sim/events.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace rursim {

Events::Events(const std::string& log_path) {
  std::error_code ec;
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
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::fprintf(file_.get(), "%s %s\n", stamp, text.c_str());
  std::fflush(file_.get());
}

}  // namespace rursim
