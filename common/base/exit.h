// Deliberate ends of the process: a panic, a fatal error, a server that can no longer serve. What
// explains such an end must reach the places operators read (the file log, the logs intake) before
// the process goes. The loggers register a flush here, and every deliberate exit runs the flushes
// first, within a bound, then ends the process at once: no destructors run, since other threads
// may still be using what they would destroy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/base/error.h"

namespace base {

// Why the process ends: a message, and the error behind it when there is one.
struct ExitReason {
  std::string message;
  Status error;
};

// How long the flushes of one exit may take together.
inline constexpr std::chrono::milliseconds kExitFlushLimit{2000};

// Runs at a deliberate exit with its reason (none when the caller has reported it already); must
// be done by `deadline`.
using ExitFlush =
    std::function<void(const std::optional<ExitReason>& reason, std::chrono::steady_clock::time_point deadline)>;

// Keeps a flush registered while it lives. Its destruction returns once the flush is no longer
// registered and no run of it is in progress.
class ExitFlushRegistration {
 public:
  ExitFlushRegistration() = default;
  explicit ExitFlushRegistration(uint64_t id) : id_(id) {}
  ~ExitFlushRegistration();
  ExitFlushRegistration(ExitFlushRegistration&& other) noexcept;
  ExitFlushRegistration& operator=(ExitFlushRegistration&& other) noexcept;
  ExitFlushRegistration(const ExitFlushRegistration&) = delete;
  ExitFlushRegistration& operator=(const ExitFlushRegistration&) = delete;

 private:
  void Release();
  uint64_t id_ = 0;
};

// Registers `flush` for every later deliberate exit.
[[nodiscard]] ExitFlushRegistration OnDeliberateExit(ExitFlush flush);

// Runs every registered flush, in the order of registration, on a thread of its own and within
// kExitFlushLimit in all (a flush still running then is abandoned), then ends the process with
// `code`. A deliberate exit that another thread starts meanwhile waits for the first one.
[[noreturn]] void ExitAfterFlush(int code, std::optional<ExitReason> reason = std::nullopt);

}  // namespace base
