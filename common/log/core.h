// The structured logger underneath every Logger: formatter, level, hooks per level, caller
// reporting, and the output with its write lock. Internal to this package.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "common/log/entry.h"
#include "common/log/file.h"
#include "common/log/formatter.h"
#include "common/log/hook.h"
#include "common/log/level.h"

namespace common::logging {

// An output and the lock under which entries are written to it. A structured logger and its
// clones share one Sink, so an output switched by a rotation is seen by all of them.
struct Sink {
  explicit Sink(std::shared_ptr<Writer> writer) : out(std::move(writer)) {}
  std::mutex mu;
  std::shared_ptr<Writer> out;  // guarded by mu
  // `out` while its last write failed, which may have left part of a line (a full disk takes
  // what fits); guarded by mu.
  std::shared_ptr<Writer> torn;
};

class Core {
 public:
  Core(std::shared_ptr<const Formatter> formatter, Level level, std::shared_ptr<Sink> sink,
       LevelHooks hooks);

  Level GetLevel() const { return static_cast<Level>(level_.load()); }
  void SetLevel(Level level) { level_.store(static_cast<uint32_t>(level)); }
  // Whether entries of `level` are written.
  bool IsLevelEnabled(Level level) const { return GetLevel() >= level; }
  bool ReportCaller() const { return report_caller_.load(); }
  void SetReportCaller(bool on) { report_caller_.store(on); }

  const std::shared_ptr<Sink>& sink() const { return sink_; }

  // Registers `hook` for each level it names.
  void AddHook(const std::shared_ptr<Hook>& hook);

  // Under the sink's lock: renders the entry once, fires the hooks of its level with those bytes
  // and writes them in one call. Hook, render and write failures are reported on standard error. A hook may
  // replace the sink's output (it runs under the lock already). After a failed write to the same
  // output the line starts on a line of its own, so that it is not glued to a torn one.
  void Log(const Entry& entry);

  // A new structured logger with this one's formatter, level, sink and hook registrations.
  std::shared_ptr<Core> Clone() const;

 private:
  const std::shared_ptr<const Formatter> formatter_;
  std::atomic<uint32_t> level_;
  std::atomic<bool> report_caller_{false};
  const std::shared_ptr<Sink> sink_;
  LevelHooks hooks_;  // guarded by sink_->mu
};

}  // namespace common::logging
