/*
 * Stands in for the secure attention sequence by appending a UTC-stamped line to a log, which
 * tests can read.
 */
#include <cerrno>
#include <ctime>
#include <fstream>

#include "common/base/oserror.h"
#include "platform/sas.h"
#include "platform/sysroot.h"

namespace platform {

base::Status SendSAS(bool as_user) {
  std::string path = SysRoot() + "/sas.log";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return base::PathErrno("open", path, errno);
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  // The stamp takes 20 characters and a terminator for a four-digit year, well within the buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  out << stamp << " SendSAS AsUser=" << (as_user ? "TRUE" : "FALSE") << '\n';
  // Flushed so that the check below sees a failed write.
  out.flush();
  if (!out) return base::PathErrno("write", path, errno);
  return std::nullopt;
}

}  // namespace platform
