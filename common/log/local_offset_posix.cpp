#include <time.h>

#include "common/log/timestamp.h"

namespace common::logging {

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace common::logging
