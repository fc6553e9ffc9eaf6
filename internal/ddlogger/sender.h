// The delivery side of a shipping logger and all its copies: a bounded queue of log items made at
// the call, and one thread that posts them to the logs intake in order, several to a post,
// writing to the file log whatever cannot be delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/base/exit.h"
#include "internal/ddlogger/logger.h"

namespace common::logging {
class Logger;
}

namespace ddlogger {

class LogsAPI;
struct TokenSource;

// Limits of one post: the intake takes at most 1,000 items and 5 MB of body in one JSON array.
inline constexpr size_t kMaxItemsPerPost = 1000;
inline constexpr size_t kMaxBytesPerPost = 5'000'000;
// Limits of the queue; a record beyond them is written to the file log by its caller.
inline constexpr size_t kQueueRecordLimit = 10'000;
inline constexpr size_t kQueueByteLimit = 32'000'000;
// How long the end of the last copy of a logger waits for its queued records to be delivered.
inline constexpr std::chrono::milliseconds kCloseFlushLimit = std::chrono::seconds(5);
// How often a flush looks whether a context without deadline was cancelled.
inline constexpr std::chrono::milliseconds kFlushCheckInterval = std::chrono::milliseconds(50);

// The error of a record that found the queue full.
inline constexpr const char* kQueueFullError = "the queue of records for the logs intake is full";

// Where and with which key the records of one logger handle go. A handle and the records it
// queued share it; the sender replaces the key when the intake rejected it.
class RequestCell {
 public:
  explicit RequestCell(DatadogContext dd) : dd_(std::move(dd)) {}
  DatadogContext Get() const;
  void SetAPIKey(const std::string& key);

 private:
  mutable std::mutex mu_;
  DatadogContext dd_;
};

// One record on its way.
struct Record {
  std::string item;     // the log item's JSON text
  std::string message;  // the message of the call, for the file log
  std::shared_ptr<RequestCell> cell;
  uint64_t seq = 0;  // set by Enqueue
};

struct SenderLimits {
  size_t queue_records = kQueueRecordLimit;
  size_t queue_bytes = kQueueByteLimit;
  std::chrono::milliseconds close_flush = kCloseFlushLimit;
  std::chrono::milliseconds gather = kGatherTime;
};

class Sender {
 public:
  // Starts the sender thread.
  Sender(std::shared_ptr<LogsAPI> api, std::shared_ptr<const TokenSource> tokens,
         std::shared_ptr<common::logging::Logger> file_log, SenderLimits limits = {});
  // Flushes within limits.close_flush, then ends the thread.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Queues `record` behind every record queued before; returns false, leaving `record` as it
  // was, when the queue is full. Never waits for the network.
  bool Enqueue(Record& record);

  // Returns once every record queued before the call has been delivered or written to the file
  // log, or once `ctx` has ended: then the records still queued or in flight from before the call
  // are written to the file log at once (a post in flight is aborted), with the error
  // "not sent before the stop: <ctx's error>".
  void Flush(const base::Context& ctx);

  // Keeps the deliberate-exit flush of the logger that owns this sender until the sender ends (it
  // is released first thing then, so no exit flush runs against a sender being destroyed).
  void KeepExitFlush(base::ExitFlushRegistration registration);

 private:
  struct Batch {
    std::vector<Record> records;
    DatadogContext dd;
    base::Context abort;
    bool taken = false;  // a flush wrote the records to the file log
  };

  void Run();
  // Whether the queue holds at least a full post; under mu_.
  bool PostFull() const;
  // Takes the records for the next post from the queue; under mu_.
  std::shared_ptr<Batch> TakeBatch();
  // Posts `batch`, replacing a rejected key once; the error of the delivery, if it failed.
  base::Status Deliver(Batch& batch, const base::Context& abort);
  // Writes `records` to the file log with the field "error".
  void WriteToFileLog(const std::vector<Record>& records, const base::Error& err) const;

  const std::shared_ptr<LogsAPI> api_;
  const std::shared_ptr<const TokenSource> tokens_;
  const std::shared_ptr<common::logging::Logger> file_log_;
  const SenderLimits limits_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Record> queue_;       // guarded by mu_
  size_t queued_bytes_ = 0;        // guarded by mu_
  uint64_t enqueued_ = 0;          // seq of the last record queued; guarded by mu_
  uint64_t settled_ = 0;           // every record up to this seq is settled; guarded by mu_
  std::shared_ptr<Batch> flight_;  // the batch being posted; guarded by mu_
  bool closing_ = false;           // guarded by mu_
  int flushes_ = 0;                // flushes waiting; guarded by mu_
  std::thread thread_;
  base::ExitFlushRegistration exit_flush_;
};

}  // namespace ddlogger
