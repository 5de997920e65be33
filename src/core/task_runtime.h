#pragma once
// The asynchronous runtime of the host. Every task gets a thread of its own, so a task that waits
// for a long time (a stalled download) never holds back another: any number run at once.
#include <functional>

#include "core/detached_thread.h"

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
  DetachedThreads threads_;
};

}  // namespace kavelo
