#pragma once
// Threads that nobody joins, counted so that their owner can wait for all of them at once. The
// task runtime and a worker's companion threads both run this way: each thread ends on its own
// time, and the owner only needs to know when none is left.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace kavelo {

class DetachedThreads {
 public:
  DetachedThreads() = default;
  DetachedThreads(const DetachedThreads&) = delete;
  DetachedThreads& operator=(const DetachedThreads&) = delete;

  // Starts `body` on a new detached thread. The thread counts as running until `body` has returned
  // and been destroyed, so what it captured is released before a waiter is told it ended. Answers
  // false when no thread could be created; `body` then never runs.
  bool start(std::function<void()> body);

  // Blocks until every thread started so far has ended. The object must not be destroyed while
  // a thread it started is still running: its owner waits here first, or never destroys it.
  void wait_all_ended();

 private:
  void ended();

  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::size_t running_ = 0;
};

}  // namespace kavelo
