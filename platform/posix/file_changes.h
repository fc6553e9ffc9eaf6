// Waits for changes to one file of the simulated host, named by its path: writes to it,
// truncation, and another file taking its name (created, renamed over it). The file's folder is
// watched with inotify, so the file need not exist; a folder that cannot be watched (missing, or
// inotify unavailable) is polled instead until it can be.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace platform {

// How long a wait lasts while the folder is watched: a re-check in case a change went unreported.
inline constexpr std::chrono::milliseconds kFileRecheckInterval{5000};
// How long a wait lasts while the folder cannot be watched.
inline constexpr std::chrono::milliseconds kFilePollInterval{100};

// How long one wait for a change lasts at most, while the folder is watched and while it is not.
struct FileChangeIntervals {
  std::chrono::milliseconds recheck = kFileRecheckInterval;
  std::chrono::milliseconds poll = kFilePollInterval;
};

class FileChanges {
 public:
  using Intervals = FileChangeIntervals;
  enum class Wake {
    kChanged,   // the file may have changed
    kRecheck,   // the interval passed without a reported change
    kStopped,   // the stop was requested
  };

  // Starts watching at once: a change made after the constructor returns wakes the next Wait.
  explicit FileChanges(const std::string& path, Intervals intervals = {});
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;
  ~FileChanges();

  // Waits until a change to the file since the last wait is reported, `stop` is requested, or the
  // interval passes. When a poll ends with the folder now watched, later changes are reported.
  Wake Wait(std::stop_token stop);

  // Whether changes are reported now (otherwise each wait lasts the poll interval).
  bool watching() const { return watch_ >= 0; }

 private:
  void StartWatch();
  void StopWatch();
  // Reads the pending events; whether one of them concerns the file.
  bool TakeEvents();

  std::string folder_;
  std::string name_;
  Intervals intervals_;
  int inotify_ = -1;
  int watch_ = -1;
  int wake_ = -1;  // eventfd signalled when the stop is requested
};

}  // namespace platform
