// Duration texts in the form the settings use: "300ms", "5s", "1h2m", "1.5s", "-1s".
#pragma once

#include <chrono>
#include <string_view>

#include "common/base/error.h"

namespace common::config {

// Parses an optionally signed sequence of decimal numbers, each with an optional fraction and a
// unit ("ns", "us", "µs", "μs", "ms", "s", "m", "h"); "0" alone is zero. Fails with
// `time: invalid duration "<text>"`, `time: missing unit in duration "<text>"` or
// `time: unknown unit "<unit>" in duration "<text>"`; values beyond ±2^63 ns are invalid.
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace common::config
