// The service's file log: its built-in settings, their environment overrides and the one file
// logger of the process.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/base/error.h"
#include "common/config/source.h"
#include "common/log/logger.h"

namespace config {

// The log file of the service, before the path mapping of the platform.
inline constexpr const char* kLogFilePath = "C:\\Windows\\Temp\\cv_dedaru.log";

// Most numbered backups of the log file a setting may ask for. Every rotation looks at each
// backup slot under the file logger's lock, so the count must stay one a log folder can hold.
inline constexpr int64_t kMaxRotateBackups = 100;

// {"log": {"format": "json", "level": "info", "rotate_backups": 9,
//          "rotate_max_size_mb": 5000000}}; the size limit is a count of bytes.
nlohmann::json logDefaults();

// The file logger over the log section of logDefaults, overridden by LOG_FORMAT, LOG_LEVEL,
// LOG_ROTATE_BACKUPS and LOG_ROTATE_MAX_SIZE_MB. Fails as newLogger does.
base::Result<std::shared_ptr<common::logging::Logger>> NewFileLogger();

// Validates the format ("json" or "text") and level of `log`, then opens the log file for
// appending (0666, read-only mark cleared) and returns a logger that rotates it by the
// "rotate_max_size_mb" byte limit keeping "rotate_backups" backups (0 or less keeps one).
// Fails with "invalid rotate_backups: <n> (at most 100)" or "... (not a 32-bit integer)" for a
// count above kMaxRotateBackups or below the 32-bit range, and with
// "invalid rotate_max_size_mb: <n> (a number of bytes above 0)" for a limit of 0 or less. A
// missing or non-integer setting (one beyond the 64-bit range included) raises base::Panic; an
// unopenable file prints "could not open logfile: " and the error on standard output and ends
// the process with exit code 1.
base::Result<std::shared_ptr<common::logging::Logger>> newLogger(const common::config::Source& log);

}  // namespace config
