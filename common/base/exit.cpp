#include "common/base/exit.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace base {
namespace {

struct Entry {
  ExitFlush flush;
  // Held while the flush runs. Recursive: a flush may end the last owner of its own registration
  // (a logger it found through a weak reference, say), whose release then takes it again.
  std::recursive_mutex running;
  bool registered = true;  // guarded by running
};

struct Registry {
  std::mutex mu;
  uint64_t next_id = 1;
  std::map<uint64_t, std::shared_ptr<Entry>> entries;  // in the order of registration
};

Registry& TheRegistry() {
  // Never destroyed: flushes may be registered and run while static objects are being destroyed.
  static Registry* registry = new Registry;
  return *registry;
}

std::once_flag exiting;

}  // namespace

ExitFlushRegistration OnDeliberateExit(ExitFlush flush) {
  Registry& registry = TheRegistry();
  auto entry = std::make_shared<Entry>();
  entry->flush = std::move(flush);
  std::lock_guard lock(registry.mu);
  const uint64_t id = registry.next_id++;
  registry.entries.emplace(id, std::move(entry));
  return ExitFlushRegistration(id);
}

ExitFlushRegistration::~ExitFlushRegistration() { Release(); }

ExitFlushRegistration::ExitFlushRegistration(ExitFlushRegistration&& other) noexcept : id_(other.id_) {
  other.id_ = 0;
}

ExitFlushRegistration& ExitFlushRegistration::operator=(ExitFlushRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void ExitFlushRegistration::Release() {
  if (id_ == 0) return;
  Registry& registry = TheRegistry();
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(registry.mu);
    auto found = registry.entries.find(id_);
    if (found != registry.entries.end()) {
      entry = std::move(found->second);
      registry.entries.erase(found);
    }
  }
  id_ = 0;
  if (entry == nullptr) return;
  std::lock_guard lock(entry->running);
  entry->registered = false;
}

void ExitAfterFlush(int code, std::optional<ExitReason> reason) {
  bool first = false;
  std::call_once(exiting, [&] { first = true; });
  if (!first) {
    // The first exit ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  std::vector<std::shared_ptr<Entry>> entries;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mu);
    for (const auto& [id, entry] : registry.entries) entries.push_back(entry);
  }
  const auto deadline = std::chrono::steady_clock::now() + kExitFlushLimit;
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  try {
    // The flushes run on a thread of their own so that one that hangs (on a lock the exiting thread
    // holds, say) cannot hold up the end beyond the deadline.
    std::thread([entries = std::move(entries), reason = std::move(reason), deadline, state, done] {
      for (const auto& entry : entries) {
        std::lock_guard lock(entry->running);
        if (!entry->registered) continue;
        try {
          entry->flush(reason, deadline);
        } catch (...) {
          // A flush that fails must not keep the others from running.
        }
      }
      std::lock_guard lock(state->first);
      *done = true;
      state->second.notify_all();
    }).detach();
    std::unique_lock lock(state->first);
    state->second.wait_until(lock, deadline, [&] { return *done; });
  } catch (const std::system_error&) {
    // No thread to flush with: end without the flushes rather than risk waiting forever.
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace base
