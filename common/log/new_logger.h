// Making loggers: options, the environment overrides LOG_FORMAT and LOG_LEVEL, and the file
// logger that rotates its file by size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/log/file.h"
#include "common/log/formatter.h"
#include "common/log/hook.h"
#include "common/log/level.h"
#include "common/log/logger.h"

namespace common::logging {

// Size rotation: the file is rotated when the bytes logged since it was opened exceed
// maxFileSize; maxRotatedLogs numbered backups ("<name>.1" newest) are kept.
struct rotationOptions {
  int64_t maxFileSize = 0;
  int maxRotatedLogs = 0;
};

struct LoggerOptions {
  std::shared_ptr<const Formatter> formatter;  // default: JSON lines
  Level level = Level::kInfo;
  std::shared_ptr<Writer> out;  // none: standard error
  std::shared_ptr<File> file;   // set: NewLogger makes a file logger
  std::optional<logging::rotationOptions> rotationOptions;
  std::vector<std::shared_ptr<Hook>> hooks;
};

// Changes a LoggerOptions in place.
class LoggerOption {
 public:
  virtual ~LoggerOption() = default;
  virtual void apply(LoggerOptions& options) const = 0;
};

// A LoggerOption that runs a function on the options.
class funcLoggerOption : public LoggerOption {
 public:
  explicit funcLoggerOption(std::function<void(LoggerOptions&)> fn) : fn_(std::move(fn)) {}
  void apply(LoggerOptions& options) const override { fn_(options); }

 private:
  std::function<void(LoggerOptions&)> fn_;
};

std::shared_ptr<const LoggerOption> newFuncLoggerOption(std::function<void(LoggerOptions&)> fn);

// How often at most a rotating file logger looks whether its file is still found under its name
// (one file status read; doing it for every entry would halve the rate of a busy log).
inline constexpr std::chrono::seconds kLogFileCheckInterval{1};

// Writes to `file` and rotates it by size: above `maxFileSize` bytes, keeping `maxRotatedLogs`
// backups (0 or less keeps one). A file deleted or moved away is made again under its name by the
// first entry at least kLogFileCheckInterval after the last look.
std::shared_ptr<const LoggerOption> WithFileSizeRotation(std::shared_ptr<File> file,
                                                         int64_t maxFileSize, int maxRotatedLogs);

// A logger from the defaults (JSON lines, level info, standard error) changed by `options` in
// order and then by the environment: LOG_FORMAT "json" or "text" (any case; empty: no change)
// and LOG_LEVEL (a level name; empty: no change). A file logger when an option set a file.
// Throws base::Panic "unrecognized LOG_FORMAT: <value lowered>" or with the level parser's error.
std::shared_ptr<Logger> NewLogger(std::vector<std::shared_ptr<const LoggerOption>> options = {});

}  // namespace common::logging
