// Fakes shared by the tests of this package.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/log/new_logger.h"
#include "internal/svcmgr/clock.h"
#include "internal/svcmgr/event_sink.h"
#include "internal/svcmgr/task.h"

namespace svcmgr::testing {

using namespace std::chrono_literals;

// A logger whose JSON lines are kept in memory.
class LogCapture {
 public:
  LogCapture() : writer_(std::make_shared<Writer>()) {
    auto writer = writer_;
    logger_ = common::logging::NewLogger({common::logging::newFuncLoggerOption(
        [writer](common::logging::LoggerOptions& o) { o.out = writer; })});
  }

  const std::shared_ptr<common::logging::Logger>& logger() const { return logger_; }

  // Every line written so far, parsed.
  std::vector<nlohmann::json> Entries() const {
    std::vector<nlohmann::json> entries;
    std::istringstream in(writer_->Text());
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

  // The "msg" of every line, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const nlohmann::json& e : Entries()) messages.push_back(e.at("msg").get<std::string>());
    return messages;
  }

  // How many lines have the message `msg`.
  int Count(const std::string& msg) const {
    int n = 0;
    for (const std::string& m : Messages()) n += m == msg ? 1 : 0;
    return n;
  }

  // Waits (generously) until a line with the message `msg` has been written.
  bool WaitFor(const std::string& msg) const { return writer_->WaitFor("\"msg\":\"" + msg + "\""); }

 private:
  class Writer : public common::logging::Writer {
   public:
    base::Result<size_t> Write(std::string_view data) override {
      {
        std::lock_guard lock(mu_);
        text_.append(data);
      }
      cv_.notify_all();
      return data.size();
    }
    bool WaitFor(const std::string& part) const {
      std::unique_lock lock(mu_);
      return cv_.wait_for(lock, 30s, [&] { return text_.find(part) != std::string::npos; });
    }
    std::string Text() const {
      std::lock_guard lock(mu_);
      return text_;
    }

   private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string text_;
  };

  std::shared_ptr<Writer> writer_;
  std::shared_ptr<common::logging::Logger> logger_;
};

// An event sink that records its entries as "info <id>: <text>" or "error <id>: <text>".
class RecordingSink : public EventSink {
 public:
  struct Record {
    std::vector<std::string> entries;
    bool closed = false;
  };

  explicit RecordingSink(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  base::Status Info(uint32_t eventId, const std::string& text) override {
    record_->entries.push_back("info " + std::to_string(eventId) + ": " + text);
    return std::nullopt;
  }
  base::Status Error(uint32_t eventId, const std::string& text) override {
    record_->entries.push_back("error " + std::to_string(eventId) + ": " + text);
    return std::nullopt;
  }
  base::Status Close() override {
    record_->closed = true;
    return std::nullopt;
  }

 private:
  std::shared_ptr<Record> record_;
};

// A task whose Start waits until released (then returns `startResult`) or until Stop, and whose
// Stop records the context it got and returns `stopResult`.
class FakeTask : public Task {
 public:
  base::Status startResult;
  base::Status stopResult;

  base::Status Start() override {
    std::unique_lock lock(mu_);
    startCalls_++;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    startReturns_++;
    cv_.notify_all();
    return startResult;
  }

  base::Status Stop(const base::Context& ctx) override {
    std::lock_guard lock(mu_);
    stopCalls_++;
    stopContext_ = ctx;
    released_ = true;
    cv_.notify_all();
    return stopResult;
  }

  // Lets Start return.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  // Lets Start return and waits until it has been called and has returned, so that the task may
  // be destroyed.
  void ReleaseAndWaitReturned() {
    std::unique_lock lock(mu_);
    released_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return startCalls_ > 0 && startReturns_ == startCalls_; });
  }

  // Waits (generously) until Start has been called.
  bool WaitStarted() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [this] { return startCalls_ > 0; });
  }

  int startCalls() const {
    std::lock_guard lock(mu_);
    return startCalls_;
  }
  int stopCalls() const {
    std::lock_guard lock(mu_);
    return stopCalls_;
  }
  std::optional<base::Context> stopContext() const {
    std::lock_guard lock(mu_);
    return stopContext_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int startCalls_ = 0;
  int startReturns_ = 0;
  int stopCalls_ = 0;
  bool released_ = false;
  std::optional<base::Context> stopContext_;
};

// A clock that stands still until slept on; sleeping moves it on by the time asked and records
// the time asked.
class FakeClock {
 public:
  Clock clock() {
    return Clock{
        .now = [this] {
          std::lock_guard lock(mu_);
          return now_;
        },
        .sleep =
            [this](std::chrono::steady_clock::duration d) {
              std::lock_guard lock(mu_);
              now_ += d;
              sleeps_.push_back(d);
            },
    };
  }

  std::vector<std::chrono::steady_clock::duration> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  std::chrono::steady_clock::duration elapsed() const {
    std::lock_guard lock(mu_);
    return now_ - std::chrono::steady_clock::time_point();
  }

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point now_;
  std::vector<std::chrono::steady_clock::duration> sleeps_;
};

}  // namespace svcmgr::testing
