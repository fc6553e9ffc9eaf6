#include "common/log/timestamp.h"

#include <cstdio>
#include <cstdlib>

namespace common::logging {

std::string FormatTimestamp(std::chrono::system_clock::time_point t,
                            std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  auto local = time_point_cast<nanoseconds>(t) + utc_offset;
  auto day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(local - day);

  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                    static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));

  long long frac = tod.subseconds().count();
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", frac);
    std::string fraction(digits);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }

  long long offset_minutes = utc_offset.count() / 60;
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    long long abs_minutes = std::llabs(offset_minutes);
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset_minutes < 0 ? '-' : '+',
                  abs_minutes / 60, abs_minutes % 60);
    out += buf;
  }
  return out;
}

std::string LocalTimestamp(std::chrono::system_clock::time_point t) {
  return FormatTimestamp(t, LocalUtcOffset(t));
}

}  // namespace common::logging
