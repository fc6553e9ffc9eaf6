#include "common/log/level.h"

#include <string>

#include "common/base/ascii.h"
#include "common/base/format.h"

namespace common::logging {

std::string_view String(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  return "unknown";
}

base::Result<Level> ParseLevel(std::string_view name) {
  const std::string lowered = base::AsciiLower(name);
  if (lowered == "warn") return Level::kWarning;
  for (Level level : kAllLevels) {
    if (lowered == String(level)) return level;
  }
  return base::Errorf("not a valid logrus Level: %q", name);
}

}  // namespace common::logging
