#pragma once
// Tasks done by a few threads from one stack, the last one added first: a walk of a tree that
// adds each subfolder as a task of its own then goes deep before it goes wide, so that few
// folders are open at once. A helper thread starts only when a task is added while no thread
// waits for one, so a small tree costs no thread at all.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kavelo {

template <typename Task>
class TaskStack {
 public:
  // `handle` does one task and may add others; up to `threads` threads (the caller's among
  // them) run it. Once `stop` is set, tasks not yet begun are dropped.
  TaskStack(unsigned threads, std::function<void(Task)> handle,
            const std::atomic<bool>* stop = nullptr)
      : threads_(threads), handle_(std::move(handle)), stop_(stop) {}
  TaskStack(const TaskStack&) = delete;
  TaskStack& operator=(const TaskStack&) = delete;

  void add(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (running_ && waiting_ == 0 && helpers_.size() + 1 < threads_) {
        try {
          helpers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          // fewer hands, the same tasks
        }
      }
    }
    changed_.notify_one();
  }

  // Does the tasks added, and those they add, on this thread and the helpers; when it returns
  // every task is done (or dropped) and the helpers have ended.
  void run() {
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    work();
    // No task is left, so no worker starts another helper.
    std::vector<std::jthread> helpers;
    {
      std::lock_guard lock(mutex_);
      helpers = std::move(helpers_);
      running_ = false;
    }
  }

 private:
  bool stopping() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  void work() {
    while (auto task = next()) {
      handle_(std::move(*task));
      bool idle = false;
      {
        std::lock_guard lock(mutex_);
        idle = --busy_ == 0 && tasks_.empty();
      }
      if (idle) changed_.notify_all();
    }
  }

  // Nothing once every task is done or the stop is set; tasks dropped at a stop go with their
  // resources.
  std::optional<Task> next() {
    std::unique_lock lock(mutex_);
    if (stopping()) tasks_.clear();
    ++waiting_;
    changed_.wait(lock, [this] { return !tasks_.empty() || busy_ == 0; });
    --waiting_;
    if (stopping()) tasks_.clear();
    if (tasks_.empty()) return std::nullopt;
    Task task = std::move(tasks_.back());
    tasks_.pop_back();
    ++busy_;
    return task;
  }

  const unsigned threads_;
  const std::function<void(Task)> handle_;
  const std::atomic<bool>* stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Task> tasks_;
  std::size_t busy_ = 0;
  std::size_t waiting_ = 0;
  bool running_ = false;
  std::vector<std::jthread> helpers_;
};

}  // namespace kavelo
