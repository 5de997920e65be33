#pragma once
// The asynchronous runtime of the host. Every task gets a thread of its own, so a task that waits
// for a long time (a stalled download) never holds back another: any number run at once.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace kavelo {

class TaskRuntime {
 public:
  TaskRuntime() = default;
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Waits for the tasks still running; the runtime outlives every task it started.
  ~TaskRuntime();

  // Starts the task at once on a new thread. Returns false when no thread could be created (the
  // task is then not run).
  bool spawn(std::function<void()> task);

  // Blocks until no task is running.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace kavelo
