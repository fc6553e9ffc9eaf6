#include "common/log/entry_logger.h"

#include <chrono>

namespace common::logging {

std::shared_ptr<Logger> entryLogger::WithField(const std::string& key, nlohmann::json value) const {
  Fields fields = fields_;
  fields[key] = std::move(value);
  return std::make_shared<entryLogger>(core_, std::move(fields));
}

std::shared_ptr<Logger> entryLogger::WithFields(const Fields& fields) const {
  Fields merged = fields_;
  for (const auto& [key, value] : fields) merged[key] = value;
  return std::make_shared<entryLogger>(core_, std::move(merged));
}

std::shared_ptr<Logger> entryLogger::WithError(const base::Error& err) const {
  return WithField("error", nlohmann::json(err.message()));
}

std::shared_ptr<Logger> entryLogger::Clone() const {
  return std::make_shared<entryLogger>(core_->Clone(), Fields{});
}

void entryLogger::Log(Level level, std::string message, const std::source_location& where) const {
  Entry entry{std::chrono::system_clock::now(), level, std::move(message), fields_, std::nullopt};
  if (core_->ReportCaller())
    entry.caller = Caller{where.function_name(), where.file_name(), where.line()};
  core_->Log(entry);
}

}  // namespace common::logging
