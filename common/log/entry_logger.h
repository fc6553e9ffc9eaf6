// The plain logger: a structured logger plus the fields that this logger adds to its entries.
// Internal to this package; NewLogger makes them.
#pragma once

#include <memory>

#include "common/log/core.h"
#include "common/log/logger.h"

namespace common::logging {

class entryLogger : public Logger {
 public:
  entryLogger(std::shared_ptr<Core> core, Fields fields)
      : core_(std::move(core)), fields_(std::move(fields)) {}

  using Logger::WithField;
  std::shared_ptr<Logger> WithField(const std::string& key, nlohmann::json value) const override;
  std::shared_ptr<Logger> WithFields(const Fields& fields) const override;
  std::shared_ptr<Logger> WithError(const base::Error& err) const override;
  bool V(Level level) const override { return core_->IsLevelEnabled(level); }
  Level GetLevel() const override { return core_->GetLevel(); }
  void SetLevel(Level level) override { core_->SetLevel(level); }
  void SetReportCaller(bool on) override { core_->SetReportCaller(on); }
  std::shared_ptr<Logger> Clone() const override;

  const std::shared_ptr<Core>& core() const { return core_; }

 protected:
  void Log(Level level, std::string message, const std::source_location& where) const override;

 private:
  std::shared_ptr<Core> core_;
  Fields fields_;
};

}  // namespace common::logging
