// Short jobs that a workflow leaves running after it returns (the launch watch, the log upload),
// each on a thread of its own. The threads are joined: finished ones whenever a new job starts,
// the others when the owner is destroyed, so no job outlives its owner.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/error.h"
#include "common/base/thread_start.h"

namespace services {

class BackgroundTasks {
 public:
  // Jobs run on threads from `start_thread`.
  explicit BackgroundTasks(base::ThreadStarter start_thread = base::StartThread);
  // Waits for every job still running.
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs `job` on a new thread. Whatever it throws ends the job quietly and goes no further. When
  // no thread can be started, the job does not run and the error is returned.
  base::Status Start(std::function<void()> job);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  const base::ThreadStarter start_thread_;
  std::mutex mu_;  // guards tasks_; taken after any lock of the caller, never before one
  std::vector<Task> tasks_;
};

}  // namespace services
