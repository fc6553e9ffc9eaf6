#include <windows.h>

#include "common/log/timestamp.h"

namespace common::logging {

namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;

long long FileTimeValue(const FILETIME& ft) {
  return static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

}  // namespace

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point t) {
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  unsigned long long value =
      static_cast<unsigned long long>(secs * 10000000LL + kUnixEpochAsFileTime);
  FILETIME utc_ft{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME local_ft{};
  if (!FileTimeToSystemTime(&utc_ft, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_ft)) {
    return std::chrono::seconds(0);
  }
  return std::chrono::seconds((FileTimeValue(local_ft) - FileTimeValue(utc_ft)) / 10000000LL);
}

}  // namespace common::logging
