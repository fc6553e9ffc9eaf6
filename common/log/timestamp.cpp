#include "common/log/timestamp.h"

namespace common::logging {

namespace {

// Writes `value` in decimal at `p`, padded with zeros to `width` digits; returns the end.
char* PutDigits(char* p, long long value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

}  // namespace

void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t,
                     std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  auto local = time_point_cast<nanoseconds>(t) + utc_offset;
  auto day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(local - day);

  char buf[64];
  char* p = buf;
  int year = static_cast<int>(ymd.year());
  if (year < 0) {
    *p++ = '-';
    year = -year;
  }
  p = PutDigits(p, year, 4);
  *p++ = '-';
  p = PutDigits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = PutDigits(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  p = PutDigits(p, tod.hours().count(), 2);
  *p++ = ':';
  p = PutDigits(p, tod.minutes().count(), 2);
  *p++ = ':';
  p = PutDigits(p, tod.seconds().count(), 2);

  long long frac = tod.subseconds().count();
  if (frac != 0) {
    int width = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    *p++ = '.';
    p = PutDigits(p, frac, width);
  }

  long long offset_minutes = utc_offset.count() / 60;
  if (offset_minutes == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset_minutes < 0 ? '-' : '+';
    long long abs_minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    p = PutDigits(p, abs_minutes / 60, 2);
    *p++ = ':';
    p = PutDigits(p, abs_minutes % 60, 2);
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t,
                            std::chrono::seconds utc_offset) {
  std::string out;
  AppendTimestamp(out, t, utc_offset);
  return out;
}

std::chrono::seconds CachedLocalUtcOffset(std::chrono::system_clock::time_point t) {
  struct Cache {
    bool valid = false;
    std::chrono::sys_seconds second;
    std::chrono::seconds offset{0};
  };
  thread_local Cache cache;
  auto second = std::chrono::floor<std::chrono::seconds>(t);
  if (!cache.valid || cache.second != second) {
    cache = {true, second, LocalUtcOffset(t)};
  }
  return cache.offset;
}

std::string LocalTimestamp(std::chrono::system_clock::time_point t) {
  return FormatTimestamp(t, CachedLocalUtcOffset(t));
}

}  // namespace common::logging
