#include "common/base/format.h"
#include "common/log/file.h"

namespace common::logging {

std::string MovedAsideLine(const std::string& aside, const std::string& reason) {
  return base::Sprintf("Log file moved aside to %s: %s.\n", aside, reason);
}

}  // namespace common::logging
