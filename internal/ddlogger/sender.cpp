/*
 * Queues log records and posts them in batches from one background thread, which falls back to the
 * file log when a post fails. Enqueue numbers each accepted record, Run takes batches from the
 * front of the queue and hands them to Deliver, and Flush waits until the settled number reaches
 * the last one given out before it began. Queue, counters and current batch share one mutex, which
 * is released during network calls and file writes.
 */
#include "internal/ddlogger/sender.h"

#include <algorithm>

#include "common/base/format.h"
#include "common/log/logger.h"
#include "internal/ddlogger/client_token.h"
#include "internal/ddlogger/logs_api.h"
#include "common/environment/environment.h"

namespace ddlogger {

// Returns a copy made under the lock, because the sender thread may replace the key while others
// read it.
DatadogContext RequestCell::Get() const {
  std::lock_guard lock(mu_);
  return dd_;
}

void RequestCell::SetAPIKey(const std::string& key) {
  std::lock_guard lock(mu_);
  dd_.api_key = key;
}

// The thread enters Run at once, so thread_ must be declared after the members that Run uses.
Sender::Sender(std::shared_ptr<LogsAPI> api, std::shared_ptr<const TokenSource> tokens,
               std::shared_ptr<common::logging::Logger> file_log, SenderLimits limits)
    : api_(std::move(api)),
      tokens_(std::move(tokens)),
      file_log_(std::move(file_log)),
      limits_(limits),
      thread_([this] { Run(); }) {}

Sender::~Sender() {
  exit_flush_ = base::ExitFlushRegistration();
  Flush(base::Context::WithTimeout(limits_.close_flush));
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    // Cancels a post still running after the flush, so that the join below does not wait for its
    // full timeout.
    if (flight_) flight_->abort.Cancel();
  }
  changed_.notify_all();
  thread_.join();
}

void Sender::KeepExitFlush(base::ExitFlushRegistration registration) { exit_flush_ = std::move(registration); }

// On false the record has not been moved from or numbered, so the caller still holds it whole. A
// record that exactly fills the byte limit is accepted.
bool Sender::Enqueue(Record& record) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= limits_.queue_records ||
        queued_bytes_ + record.item.size() > limits_.queue_bytes) {
      return false;
    }
    record.seq = ++enqueued_;
    queued_bytes_ += record.item.size();
    queue_.push_back(std::move(record));
    // The sender waits for the first record, and while gathering for a full post; nothing else.
    if (queue_.size() != 1 && !PostFull()) return true;
  }
  changed_.notify_all();
  return true;
}

void Sender::Flush(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  const uint64_t target = enqueued_;
  ++flushes_;
  changed_.notify_all();  // ends the sender's gathering
  while (settled_ < target && !ctx.Done()) {
    // Waits in short steps, so that a context cancelled without a deadline is noticed even when
    // nothing signals changed_.
    auto until = std::chrono::steady_clock::now() + kFlushCheckInterval;
    if (auto deadline = ctx.Deadline()) until = std::min(until, *deadline);
    changed_.wait_until(lock, until);
  }
  --flushes_;
  if (settled_ >= target) return;

  // The context ended first: what is left from before the call goes to the file log now.
  std::vector<Record> rest;
  if (flight_ && !flight_->taken && flight_->records.front().seq <= target) {
    flight_->taken = true;
    flight_->abort.Cancel();
    // Copies rather than moves, since Deliver may still be reading these records without the lock.
    // The taken mark keeps Run from writing them to the file log again.
    rest = flight_->records;
  }
  while (!queue_.empty() && queue_.front().seq <= target) {
    queued_bytes_ -= queue_.front().item.size();
    rest.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  lock.unlock();
  WriteToFileLog(rest, base::Errorf("not sent before the stop: %v", *ctx.Err()));
  lock.lock();
  settled_ = std::max(settled_, target);
  changed_.notify_all();
}

void Sender::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    // The wait ended with an empty queue, so closing_ is set; records still queued at closing are
    // handled before the thread ends.
    if (queue_.empty()) return;
    changed_.wait_for(lock, limits_.gather, [this] { return closing_ || flushes_ > 0 || PostFull(); });
    // A flush whose context ended may have taken the queue meanwhile.
    if (queue_.empty()) continue;
    std::shared_ptr<Batch> batch = TakeBatch();
    flight_ = batch;
    lock.unlock();

    base::Status failed = Deliver(*batch, batch->abort);

    lock.lock();
    flight_.reset();
    if (failed && !batch->taken) {
      lock.unlock();
      WriteToFileLog(batch->records, *failed);
      lock.lock();
    }
    // Advances only after the post or file write, so a waiting Flush does not return early. The
    // maximum matters because a Flush whose context ended may already have moved the number
    // further.
    settled_ = std::max(settled_, batch->records.back().seq);
    changed_.notify_all();
  }
}

bool Sender::PostFull() const {
  return queue_.size() >= kMaxItemsPerPost || queued_bytes_ >= kMaxBytesPerPost;
}

// Needs mu_ held and a non-empty queue. Stops at the first record with a different key or URL
// instead of skipping it, so batches keep queue order and their last number settles all before it.
std::shared_ptr<Sender::Batch> Sender::TakeBatch() {
  auto batch = std::make_shared<Batch>();
  batch->dd = queue_.front().cell->Get();
  size_t body_bytes = 2;  // the brackets of the array
  const RequestCell* same_as_first = queue_.front().cell.get();
  while (!queue_.empty() && batch->records.size() < kMaxItemsPerPost) {
    Record& next = queue_.front();
    if (!batch->records.empty()) {
      // The first record skips this check, so one larger than the limit still leaves the queue,
      // alone. Otherwise items of 10 and 20 bytes count as 2 + 10 + 1 + 20 = 33, brackets and
      // comma included.
      if (body_bytes + 1 + next.item.size() > kMaxBytesPerPost) break;
      if (next.cell.get() != same_as_first) {
        DatadogContext dd = next.cell->Get();
        if (dd.api_key != batch->dd.api_key || dd.intake_url != batch->dd.intake_url) break;
      }
    }
    body_bytes += next.item.size() + (batch->records.empty() ? 0 : 1);
    queued_bytes_ -= next.item.size();
    batch->records.push_back(std::move(next));
    queue_.pop_front();
  }
  return batch;
}

base::Status Sender::Deliver(Batch& batch, const base::Context& abort) {
  std::string body = "[";
  for (const Record& record : batch.records) {
    if (body.size() > 1) body += ',';
    body += record.item;
  }
  body += ']';

  DatadogContext dd = batch.dd;
  SubmitResult result = api_->SubmitLog(dd, body, abort);
  // A refused key is replaced and the same body posted once more; the second result is final, even
  // if it is another 401 or 403.
  if ((result.status == 401 || result.status == 403) && !abort.Done()) {
    auto token = getDDClientToken(*tokens_, false,
                                  std::chrono::steady_clock::now() + tokens_->refresh_limit, abort);
    if (abort.Done()) return result.error;
    if (!token.ok()) {
      file_log_->Infof("Error fetching DD client token %v\n", token.error());
      token = FallbackClientToken();
    }
    environment::SetEnv(kAPIKeyVariable, *token);
    dd.api_key = *token;
    // Stores the new key in the records' cells, so later batches that use those cells start with
    // it.
    for (const Record& record : batch.records) record.cell->SetAPIKey(*token);
    result = api_->SubmitLog(dd, body, abort);
  }
  return result.error;
}

void Sender::WriteToFileLog(const std::vector<Record>& records, const base::Error& err) const {
  for (const Record& record : records) file_log_->WithField("error", err)->Info(record.message);
}

}  // namespace ddlogger
