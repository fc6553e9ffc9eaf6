// One log entry as hooks and formatters see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/log/level.h"

namespace common::logging {

// Key/value fields of log entries. A value may be any JSON value; an error is stored as its
// message text.
using Fields = std::map<std::string, nlohmann::json>;

// Where a logging call was made, recorded when caller reporting is on.
struct Caller {
  std::string function;
  std::string file;
  uint32_t line = 0;
};

struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  Fields data;
  std::optional<Caller> caller;
};

}  // namespace common::logging
