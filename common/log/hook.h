// Hooks: code that the structured logger runs for chosen levels before it writes an entry.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/log/entry.h"
#include "common/log/level.h"

namespace common::logging {

class Hook {
 public:
  virtual ~Hook() = default;
  // The levels whose entries this hook sees.
  virtual std::vector<Level> Levels() const = 0;
  // Runs for one entry before it is written, under the structured logger's write lock (so it must
  // not log through that structured logger). `line` holds the bytes that will be written (the
  // logger's formatter renders each entry once) or the error that prevented rendering. An error
  // returned is reported on standard error and the entry is still written.
  virtual base::Status Fire(const Entry& entry, const base::Result<std::string>& line) = 0;
};

// The hooks to run for each level, in registration order.
using LevelHooks = std::map<Level, std::vector<std::shared_ptr<Hook>>>;

}  // namespace common::logging
