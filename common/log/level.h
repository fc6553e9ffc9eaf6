// Log levels: 0 panic to 6 trace, a higher number being more verbose.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/error.h"

namespace common::logging {

// Any unsigned 32-bit value is a Level; only 0 to 6 have names.
enum class Level : uint32_t {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// The seven levels, panic first.
inline constexpr Level kAllLevels[] = {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning,
                                       Level::kInfo,  Level::kDebug, Level::kTrace};

// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown" for any other value.
std::string_view String(Level level);

// The level named by `name`, compared after lowering its case ("warn" and "warning" both name
// kWarning). Any other text is an error quoting it: not a valid logrus Level: "<name>".
base::Result<Level> ParseLevel(std::string_view name);

}  // namespace common::logging
