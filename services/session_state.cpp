#include "services/session_state.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace services {

namespace {

// One installed session config. The SessionStart points at the shared SessionInfo without owning
// it (so readers see the directive's own record); the destructor takes that pointer back out
// before the message would delete it. Neither is ever changed after construction.
class SessionConfigRecord {
 public:
  SessionConfigRecord() = default;
  SessionConfigRecord(std::shared_ptr<const SessionInfo> info, std::string ipc_token)
      : info_(std::move(info)) {
    start_.set_session_new(true);
    start_.set_ipctoken(std::move(ipc_token));
    start_.unsafe_arena_set_allocated_sessioninfo(const_cast<SessionInfo*>(info_.get()));
  }
  ~SessionConfigRecord() { start_.unsafe_arena_release_sessioninfo(); }
  SessionConfigRecord(const SessionConfigRecord&) = delete;
  SessionConfigRecord& operator=(const SessionConfigRecord&) = delete;

  const SessionStart& start() const { return start_; }

 private:
  std::shared_ptr<const SessionInfo> info_;
  SessionStart start_;
};

std::shared_ptr<const SessionStart> Install(std::shared_ptr<const SessionConfigRecord> record) {
  const SessionStart* start = &record->start();
  return std::shared_ptr<const SessionStart>(std::move(record), start);
}

std::shared_ptr<const SessionStart> EmptySessionConfig() {
  return Install(std::make_shared<const SessionConfigRecord>());
}

// The three items, made on first use so that no static initialisation order can reach them early.
struct Store {
  std::shared_mutex session_config_mutex;
  std::shared_ptr<const SessionStart> session_config = EmptySessionConfig();

  std::shared_mutex user_launch_token_mutex;
  std::string user_launch_token;

  std::shared_mutex win_console_session_mutex;
  std::int64_t win_console_session = 0;
};

Store& store() {
  static Store instance;
  return instance;
}

}  // namespace

void NewSessionConfig(std::shared_ptr<const SessionInfo> info, std::string ipc_token) {
  auto next = Install(std::make_shared<const SessionConfigRecord>(std::move(info), std::move(ipc_token)));
  Store& s = store();
  std::unique_lock lock(s.session_config_mutex);
  s.session_config.swap(next);
  // `next` now holds the previous record and drops it after the lock is released.
}

std::shared_ptr<const SessionStart> GetSessionConfig() {
  Store& s = store();
  std::shared_lock lock(s.session_config_mutex);
  return s.session_config;
}

void ResetSessionConfig() {
  auto next = EmptySessionConfig();
  Store& s = store();
  std::unique_lock lock(s.session_config_mutex);
  s.session_config.swap(next);
}

void UpdateUserLaunchToken(std::string token) {
  Store& s = store();
  std::unique_lock lock(s.user_launch_token_mutex);
  s.user_launch_token = std::move(token);
}

std::string GetUserLaunchToken() {
  Store& s = store();
  std::shared_lock lock(s.user_launch_token_mutex);
  return s.user_launch_token;
}

void ResetUserLaunchToken() {
  Store& s = store();
  std::unique_lock lock(s.user_launch_token_mutex);
  s.user_launch_token.clear();
}

void UpdateWinConsoleSession(std::int64_t session) {
  if (session == 0) return;
  Store& s = store();
  std::unique_lock lock(s.win_console_session_mutex);
  s.win_console_session = session;
}

std::int64_t GetWinConsoleSession() {
  Store& s = store();
  std::shared_lock lock(s.win_console_session_mutex);
  return s.win_console_session;
}

void ResetWinConsoleSession() {
  Store& s = store();
  std::unique_lock lock(s.win_console_session_mutex);
  s.win_console_session = 0;
}

}  // namespace services
