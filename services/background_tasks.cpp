#include "services/background_tasks.h"

#include <algorithm>
#include <iterator>

namespace services {

BackgroundTasks::BackgroundTasks(base::ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

BackgroundTasks::~BackgroundTasks() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.thread.join();
}

base::Status BackgroundTasks::Start(std::function<void()> job) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  base::Result<std::thread> thread = start_thread_([job = std::move(job), finished] {
    try {
      job();
    } catch (...) {
      // The job has nothing to report to: it simply ends.
    }
    finished->store(true);
  });
  std::vector<Task> done;
  {
    std::lock_guard lock(mu_);
    auto running = std::partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.finished->load(); });
    std::move(running, tasks_.end(), std::back_inserter(done));
    tasks_.erase(running, tasks_.end());
    if (thread) tasks_.push_back(Task{std::move(*thread), std::move(finished)});
  }
  for (auto& task : done) task.thread.join();
  if (!thread) return std::move(thread).error();
  return std::nullopt;
}

}  // namespace services
