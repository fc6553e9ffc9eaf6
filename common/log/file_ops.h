// The file-system calls that log rotation makes, gathered in one replaceable table so that tests
// can make any of them fail, and the clock of its look for a log file gone from its name. Replace
// entries only while no logger is rotating.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/log/file.h"

namespace common::logging {

struct FileOps {
  std::function<base::Result<int64_t>(const std::string& path)> stat_size = StatSize;
  std::function<base::Status(const std::string& from, const std::string& to)> rename = RenameFile;
  std::function<base::Status(const std::string& path)> remove = RemoveFile;
  // Opens (or makes) the log file under its name: OpenLogFile's rules for what it finds there.
  std::function<base::Result<std::shared_ptr<File>>(const std::string& path)> open_log = OpenLogFile;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The process-wide table that rotation uses; it starts with the real calls above.
FileOps& RotationFileOps();

}  // namespace common::logging
