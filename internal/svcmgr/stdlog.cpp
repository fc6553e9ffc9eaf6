#include "internal/svcmgr/stdlog.h"

#include <cstdio>

#include "common/log/timestamp.h"

namespace svcmgr {

std::string StdLogLine(std::chrono::system_clock::time_point t, std::string_view message) {
  using namespace std::chrono;
  auto local = floor<seconds>(t) + common::logging::LocalUtcOffset(t);
  auto day = floor<days>(local);
  year_month_day date(day);
  hh_mm_ss time(local - day);

  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%04d/%02u/%02u %02d:%02d:%02d ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string line = prefix;
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

}  // namespace svcmgr
