#include "common/log/new_logger.h"

#include <string>

#include "common/base/ascii.h"
#include "common/base/panic.h"
#include "common/log/core.h"
#include "common/log/entry_logger.h"
#include "common/log/file_logger.h"
#include "common/environment/environment.h"

namespace common::logging {

namespace {

LoggerOptions DefaultOptions() {
  LoggerOptions options;
  options.formatter = std::make_shared<JSONFormatter>();
  options.level = Level::kInfo;
  return options;
}

// LOG_FORMAT and LOG_LEVEL from the environment, applied after every option of the caller.
std::shared_ptr<const LoggerOption> withEnvironment() {
  return newFuncLoggerOption([](LoggerOptions& options) {
    std::string format = base::AsciiLower(environment::GetEnv("LOG_FORMAT").value_or(""));
    if (format == "json") {
      options.formatter = std::make_shared<JSONFormatter>();
    } else if (format == "text") {
      options.formatter = std::make_shared<TextFormatter>();
    } else if (!format.empty()) {
      throw base::Panic("unrecognized LOG_FORMAT: " + format);
    }
    std::string level = environment::GetEnv("LOG_LEVEL").value_or("");
    if (level.empty()) return;
    base::Result<Level> parsed = ParseLevel(level);
    if (!parsed) throw base::Panic(parsed.error().message());
    options.level = *parsed;
  });
}

}  // namespace

std::shared_ptr<const LoggerOption> newFuncLoggerOption(std::function<void(LoggerOptions&)> fn) {
  return std::make_shared<funcLoggerOption>(std::move(fn));
}

std::shared_ptr<const LoggerOption> WithFileSizeRotation(std::shared_ptr<File> file,
                                                         int64_t maxFileSize, int maxRotatedLogs) {
  return newFuncLoggerOption(
      [file = std::move(file), maxFileSize, maxRotatedLogs](LoggerOptions& options) {
        options.out = file;
        options.file = file;
        options.rotationOptions = rotationOptions{maxFileSize, maxRotatedLogs};
      });
}

std::shared_ptr<Logger> NewLogger(std::vector<std::shared_ptr<const LoggerOption>> options) {
  LoggerOptions chosen = DefaultOptions();
  options.push_back(withEnvironment());
  for (const auto& option : options) option->apply(chosen);

  LevelHooks hooks;
  for (const auto& hook : chosen.hooks) {
    for (Level level : hook->Levels()) hooks[level].push_back(hook);
  }
  auto sink = std::make_shared<Sink>(chosen.out != nullptr ? chosen.out : StderrWriter());
  auto core =
      std::make_shared<Core>(chosen.formatter, chosen.level, std::move(sink), std::move(hooks));
  entryLogger logger(std::move(core), Fields{});
  if (chosen.file != nullptr)
    return applyFileLoggerOpts(logger, chosen.file, chosen.rotationOptions);
  return std::make_shared<entryLogger>(std::move(logger));
}

}  // namespace common::logging
