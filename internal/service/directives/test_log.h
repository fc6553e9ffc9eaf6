// Test helper: a shipping logger that ships nothing and keeps every record it would have sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/log/new_logger.h"
#include "internal/ddlogger/logger.h"

namespace directives::testing {

// Keeps the records written through `logger` as JSON objects ("msg", "error", the fields).
class RecordedLog : public common::logging::Writer {
 public:
  RecordedLog() = default;

  base::Result<size_t> Write(std::string_view data) override {
    std::unique_lock lock(mu_);
    std::istringstream in{std::string(data)};
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      nlohmann::json record = nlohmann::json::parse(line);
      if (hold_ && record.value("msg", "") == *hold_) {
        hold_.reset();
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
      }
      records_.push_back(std::move(record));
    }
    changed_.notify_all();
    return data.size();
  }

  // The writer of the next record with the message `msg` waits, before the record is kept, until
  // Release. The writer holds the shipping logger's lock meanwhile, like a slow submission.
  void HoldNext(const std::string& msg) {
    std::lock_guard lock(mu_);
    hold_ = msg;
  }
  // Waits until a writer is held; false on timeout.
  bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return held_; });
  }
  // Lets the held writer go on; a hold not taken yet is dropped.
  void Release() {
    std::lock_guard lock(mu_);
    hold_.reset();
    held_ = false;
    changed_.notify_all();
  }

  std::vector<nlohmann::json> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }

  // The records whose message is `msg`.
  std::vector<nlohmann::json> WithMessage(const std::string& msg) const {
    std::vector<nlohmann::json> found;
    for (const auto& r : Records()) {
      if (r.value("msg", "") == msg) found.push_back(r);
    }
    return found;
  }

  // Waits until `count` records have the message `msg`; false on timeout.
  bool WaitFor(const std::string& msg, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& r : records_) n += r.value("msg", "") == msg;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> records_;
  std::optional<std::string> hold_;
  bool held_ = false;
};

// A shipping logger whose records land in `log`.
inline std::shared_ptr<ddlogger::Logger> RecordingLogger(const std::shared_ptr<RecordedLog>& log) {
  auto file_log = common::logging::NewLogger({common::logging::newFuncLoggerOption(
      [log](common::logging::LoggerOptions& options) { options.out = log; })});
  return ddlogger::NewLocalLogger(file_log);
}

}  // namespace directives::testing
