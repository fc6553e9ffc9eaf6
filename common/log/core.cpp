#include "common/log/core.h"

#include <cstdio>

#include "common/base/format.h"

namespace common::logging {

namespace {

void ReportOnStderr(std::string_view format, const base::Error& err) {
  std::string text = base::Sprintf(format, err);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

Core::Core(std::shared_ptr<const Formatter> formatter, Level level, std::shared_ptr<Sink> sink,
           LevelHooks hooks)
    : formatter_(std::move(formatter)),
      level_(static_cast<uint32_t>(level)),
      sink_(std::move(sink)),
      hooks_(std::move(hooks)) {}

void Core::AddHook(const std::shared_ptr<Hook>& hook) {
  std::lock_guard lock(sink_->mu);
  for (Level level : hook->Levels()) hooks_[level].push_back(hook);
}

void Core::Log(const Entry& entry) {
  base::Result<std::string> line = formatter_->Format(entry);
  std::lock_guard lock(sink_->mu);
  if (auto it = hooks_.find(entry.level); it != hooks_.end()) {
    for (const auto& hook : it->second) {
      if (base::Status err = hook->Fire(entry, line)) {
        ReportOnStderr("Failed to fire hook: %v\n", *err);
      }
    }
  }
  if (!line) {
    ReportOnStderr("Failed to obtain reader, %v\n", line.error());
    return;
  }
  const bool after_tear = sink_->torn != nullptr && sink_->torn == sink_->out;
  base::Result<size_t> written = sink_->out->Write(after_tear ? "\n" + *line : *line);
  sink_->torn = written ? nullptr : sink_->out;
  if (!written) ReportOnStderr("Failed to write to log, %v\n", written.error());
}

std::shared_ptr<Core> Core::Clone() const {
  LevelHooks hooks;
  {
    std::lock_guard lock(sink_->mu);
    hooks = hooks_;
  }
  return std::make_shared<Core>(formatter_, GetLevel(), sink_, std::move(hooks));
}

}  // namespace common::logging
