#include "common/log/file_logger.h"

#include <cstdio>
#include <string>

#include "common/base/format.h"
#include "common/log/file_ops.h"

namespace common::logging {

namespace {

void PrintToStderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Opens the file under the rotated file's name (OpenLogFile: a new one is owner-only) and makes it
// the output. Appended to: when the rename of the rotated file failed, the name still holds its
// entries.
base::Status OpenNewLogFile(fileRotation& rotation, Sink& sink) {
  auto file = RotationFileOps().open_log(rotation.file->Name());
  if (!file) {
    rotation.reopenPending = true;
    return base::Errorf("log rotation tracking failed to open new log file: %w", file.error());
  }
  rotation.reopenPending = false;
  rotation.file = *file;
  (void)rotation.file->Write(kRotationMarker);
  sink.out = rotation.file;
  rotation.currentByteCount = 0;
  return std::nullopt;
}

// Makes the file again under its name after it was deleted or moved away, and makes it the output;
// until that succeeds the entries go on to the file the logger holds.
base::Status ReopenMissingLogFile(fileRotation& rotation, Sink& sink, int64_t entry_bytes) {
  auto file = RotationFileOps().open_log(rotation.file->Name());
  if (!file) return base::Errorf("log file gone, could not be made again: %w", file.error());
  (void)rotation.file->Close();
  rotation.file = *file;
  sink.out = rotation.file;
  rotation.currentByteCount = entry_bytes;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<Logger> fileLogger::Clone() const {
  auto copy = std::make_shared<fileRotation>();
  {
    std::lock_guard lock(rotation_->mu);
    copy->file = rotation_->file;
    copy->rotationEnabled = rotation_->rotationEnabled;
    copy->maxFileSize = rotation_->maxFileSize;
    copy->maxRotatedLogs = rotation_->maxRotatedLogs;
    copy->currentByteCount = rotation_->currentByteCount;
  }
  return std::make_shared<fileLogger>(entryLogger(core()->Clone(), Fields{}), std::move(copy));
}

std::vector<Level> rotationHook::Levels() const {
  return {std::begin(kAllLevels), std::end(kAllLevels)};
}

base::Status rotationHook::Fire(const Entry&, const base::Result<std::string>& line) {
  return trackLogRotation(*rotation_, line, *sink_);
}

base::Status trackLogRotation(fileRotation& rotation, const base::Result<std::string>& line,
                              Sink& sink) {
  std::lock_guard lock(rotation.mu);
  if (!line) return base::Errorf("log rotation tracking failed to get log bytes: %w", line.error());
  if (rotation.reopenPending) return OpenNewLogFile(rotation, sink);
  if (const auto now = RotationFileOps().now(); now >= rotation.nextFileCheck) {
    rotation.nextFileCheck = now + kLogFileCheckInterval;
    if (!RotationFileOps().stat_size(rotation.file->Name())) {
      return ReopenMissingLogFile(rotation, sink, static_cast<int64_t>(line->size()));
    }
  }
  rotation.currentByteCount += static_cast<int64_t>(line->size());
  if (rotation.currentByteCount <= rotation.maxFileSize) return std::nullopt;
  (void)rotation.file->Close();
  rotateLogs(rotation);
  return OpenNewLogFile(rotation, sink);
}

void rotateLogs(const fileRotation& rotation) {
  const FileOps& ops = RotationFileOps();
  const std::string& name = rotation.file->Name();
  auto slot = [&](int i) { return i == 0 ? name : base::Sprintf("%s.%d", name, i); };
  // The current file is moved out of the way first. When that fails (an antivirus scanner, an
  // indexer or a log viewer holds it open), nothing is shifted: the entries go on in the current
  // file, and failed rotations in a row never wear the backups away.
  const std::string moving = name + kRotatingSuffix;
  if (!ops.stat_size(name)) return;
  if (base::Status err = ops.rename(name, moving)) {
    PrintToStderr(base::Sprintf("Failed to rename rotated log: %v\n", *err));
    return;
  }
  for (int i = rotation.maxRotatedLogs; i >= 1; --i) {
    std::string current = slot(i);
    if (!ops.stat_size(current)) continue;
    if (i < rotation.maxRotatedLogs) {
      if (base::Status err = ops.rename(current, slot(i + 1))) {
        PrintToStderr(base::Sprintf("Failed to rename rotated log: %v\n", *err));
      }
    } else if (base::Status err = ops.remove(current)) {
      PrintToStderr(base::Sprintf("Failed to remove rotated log: %v\n", *err));
    }
  }
  if (base::Status err = ops.rename(moving, slot(1))) {
    PrintToStderr(base::Sprintf("Failed to rename rotated log: %v\n", *err));
    // Back under its name, where the next file goes on appending to it.
    if (base::Status back = ops.rename(moving, name)) {
      PrintToStderr(base::Sprintf("Failed to rename rotated log: %v\n", *back));
    }
  }
}

std::shared_ptr<fileLogger> applyFileLoggerOpts(const entryLogger& logger,
                                                std::shared_ptr<File> file,
                                                const std::optional<rotationOptions>& options) {
  auto rotation = std::make_shared<fileRotation>();
  rotation->file = std::move(file);
  if (options) {
    rotation->rotationEnabled = true;
    rotation->maxFileSize = options->maxFileSize;
    if (base::Result<int64_t> size = RotationFileOps().stat_size(rotation->file->Name())) {
      rotation->currentByteCount = *size;
    }
    rotation->maxRotatedLogs = options->maxRotatedLogs <= 0 ? 1 : options->maxRotatedLogs;
    const std::shared_ptr<Core>& core = logger.core();
    core->AddHook(std::make_shared<rotationHook>(rotation, core->sink()));
  }
  return std::make_shared<fileLogger>(logger, std::move(rotation));
}

}  // namespace common::logging
