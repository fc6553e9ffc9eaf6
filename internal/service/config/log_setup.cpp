#include "internal/service/config/log_setup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "common/base/format.h"
#include "common/filetrust/filetrust.h"
#include "common/log/file.h"
#include "common/log/level.h"
#include "common/log/new_logger.h"
#include "platform/sysroot.h"
#include "platform/utf8_path.h"

namespace config {

nlohmann::json logDefaults() {
  return {{"log",
           {{"format", "json"},
            {"level", "info"},
            {"rotate_backups", 9},
            {"rotate_max_size_mb", 5000000}}}};
}

base::Result<std::shared_ptr<common::logging::Logger>> NewFileLogger() {
  auto source = common::config::NewEnvironmentSource(logDefaults());
  return newLogger(*source->Sub("log"));
}

base::Result<std::shared_ptr<common::logging::Logger>> newLogger(const common::config::Source& log) {
  std::string format = log.GetStringOrPanic("format");
  if (format != "json" && format != "text") return base::Errorf("invalid format: %s", format);

  auto level = common::logging::ParseLevel(log.GetStringOrPanic("level"));
  if (!level) return level.error();

  int64_t backups = log.GetIntOrPanic("rotate_backups");
  if (backups > kMaxRotateBackups) {
    return base::Errorf("invalid rotate_backups: %d (at most %d)", backups, kMaxRotateBackups);
  }
  if (backups < std::numeric_limits<int32_t>::min()) {
    return base::Errorf("invalid rotate_backups: %d (not a 32-bit integer)", backups);
  }
  int64_t max_size = log.GetIntOrPanic("rotate_max_size_mb");
  if (max_size <= 0) {
    return base::Errorf("invalid rotate_max_size_mb: %d (a number of bytes above 0)", max_size);
  }

  std::string path = platform::MapWindowsPath(kLogFilePath);
  // A read-only mark is cleared on the service's own file only, never through a link; the owner
  // may write, nobody else is given anything.
  if (base::Result<std::optional<std::string>> distrust = filetrust::Distrust(path); distrust.ok() && !*distrust) {
    std::error_code ignored;
    std::filesystem::permissions(platform::PathFromUtf8(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  }

  auto file = common::logging::OpenLogFile(path);
  if (!file) {
    // Printed as a line of two operands: the text, which ends in a blank, then one more blank
    // and the error.
    std::printf("could not open logfile:  %s\n", file.error().message().c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }

  return common::logging::NewLogger(
      {common::logging::WithFileSizeRotation(*file, max_size, static_cast<int>(backups))});
}

}  // namespace config
