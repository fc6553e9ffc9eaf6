#include "platform/posix/file_changes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace platform {
namespace {

// What, in the folder, may change the file under its name: writes and truncation, a file created
// or renamed to the name; and the folder itself going away, which ends the watch.
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FileChanges::FileChanges(const std::string& path, Intervals intervals) : intervals_(intervals) {
  std::filesystem::path file(path);
  folder_ = file.has_parent_path() ? file.parent_path().string() : ".";
  name_ = file.filename().string();
  // Without a way to wake the poll when the stop comes, the waits sleep the poll interval on a
  // condition variable, as without inotify.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ >= 0) inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  StartWatch();
}

FileChanges::~FileChanges() {
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
}

FileChanges::Wake FileChanges::Wait(std::stop_token stop) {
  if (wake_ < 0) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, intervals_.poll, [] { return false; });
    return stop.stop_requested() ? Wake::kStopped : Wake::kRecheck;
  }

  std::stop_callback on_stop(stop, [this] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
  });
  auto deadline = std::chrono::steady_clock::now() + (watching() ? intervals_.recheck : intervals_.poll);
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int ready = ::poll(fds, watching() ? 2 : 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count = 0;  // signalled for another wait's stop: take it so that the poll sleeps again
      [[maybe_unused]] ssize_t taken = ::read(wake_, &count, sizeof count);
    }
    if (ready > 0 && (fds[1].revents & POLLIN) && TakeEvents()) return Wake::kChanged;
  }
  if (stop.stop_requested()) return Wake::kStopped;
  if (!watching()) StartWatch();
  return Wake::kRecheck;
}

void FileChanges::StartWatch() {
  if (inotify_ >= 0) watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), kFolderEvents);
}

void FileChanges::StopWatch() {
  if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
  watch_ = -1;
}

bool FileChanges::TakeEvents() {
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return changed;  // none left
    for (const char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: any of them may have been the file's
      } else if (event->wd != watch_) {
        continue;  // left over from a watch given up
      } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        StopWatch();  // the folder is no longer at its path: poll until one is there again
        changed = true;
      } else if (event->len > 0 && name_ == event->name) {
        changed = true;
      }
    }
  }
}

}  // namespace platform
