// The file logger: a plain logger that owns its log file and, with rotation on, rotates the file
// by size through a hook that runs before each entry is written. Internal to this package;
// NewLogger makes file loggers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/log/core.h"
#include "common/log/entry_logger.h"
#include "common/log/new_logger.h"

namespace common::logging {

// The first line of every file that a rotation opens (not counted toward the limit).
inline constexpr std::string_view kRotationMarker = "Log rotated.\n";

// What a file logger knows of its file. The logger and its rotation hook share it, so loggers
// derived from the file logger keep rotating the file after the file logger itself is gone.
struct fileRotation {
  std::shared_ptr<File> file;
  bool rotationEnabled = false;
  int64_t maxFileSize = 0;
  int maxRotatedLogs = 0;
  int64_t currentByteCount = 0;  // bytes rendered since the file was opened or last rotated
  bool reopenPending = false;    // the backups were shifted but the new file could not be opened
  std::chrono::steady_clock::time_point nextFileCheck{};  // when an entry looks for the file again
  std::mutex mu;
};

class fileLogger : public entryLogger {
 public:
  fileLogger(const entryLogger& logger, std::shared_ptr<fileRotation> rotation)
      : entryLogger(logger), rotation_(std::move(rotation)) {}

  // A file logger on a cloned structured logger with a copy of this one's file and counters and
  // no rotation hook of its own: its entries are counted by this logger's hook.
  std::shared_ptr<Logger> Clone() const override;

 private:
  std::shared_ptr<fileRotation> rotation_;
};

// Runs trackLogRotation for entries of every level.
class rotationHook : public Hook {
 public:
  rotationHook(std::shared_ptr<fileRotation> rotation, std::shared_ptr<Sink> sink)
      : rotation_(std::move(rotation)), sink_(std::move(sink)) {}

  std::vector<Level> Levels() const override;
  base::Status Fire(const Entry& entry, const base::Result<std::string>& line) override;

 private:
  std::shared_ptr<fileRotation> rotation_;
  std::shared_ptr<Sink> sink_;
};

// Counts the length of `line`, an entry as rendered for writing; when the count exceeds the
// limit, closes the file, shifts the backups, opens the file under the same name (0600; appended
// to, so that a file whose rename failed keeps its entries) starting with kRotationMarker and makes
// it `sink`'s output, so the entry that crossed the limit is the first one in the new file and is
// not counted there. If that open fails, the backups are not shifted again: each later entry
// retries the open alone (those entries are not counted, and their writes to the closed file fail
// and are reported) until it succeeds.
// A file no longer found under its name (deleted or moved away) is made again under the name
// (0600) for the entry, which starts its count; while that fails, entries go to the old file. That
// look is made by the first entry at least kLogFileCheckInterval after the last look. The caller holds `sink.mu`: the hook runs only from the
// structured loggers that share `sink` (the file logger's and its clones').
base::Status trackLogRotation(fileRotation& rotation, const base::Result<std::string>& line,
                              Sink& sink);

// The name under which the current file waits while the backups are shifted.
inline constexpr const char* kRotatingSuffix = ".rotating";

// Shifts the backups of the file up by one slot ("<name>" → "<name>.1" → ... ), deleting the
// oldest at slot maxRotatedLogs: first the current file is renamed to "<name>.rotating" (when it
// cannot be, nothing is shifted), then the backups move up, then it becomes "<name>.1" (or goes
// back to "<name>" when that fails). Failures are printed to standard error and skipped.
void rotateLogs(const fileRotation& rotation);

// Wraps `logger` in a file logger owning `file`; with `options`, registers the rotation hook and
// starts the count at the current size of the file.
std::shared_ptr<fileLogger> applyFileLoggerOpts(const entryLogger& logger,
                                                std::shared_ptr<File> file,
                                                const std::optional<rotationOptions>& options);

}  // namespace common::logging
