#pragma once
// The work other threads queue for a shell's UI thread (Shell::post), for the backends: kept in
// order under a short lock, and drained in one turn of the UI loop, which the backend's own wake-up
// (an idle source, a window message) schedules once per batch.
#include <deque>
#include <functional>
#include <mutex>

namespace kavelo::shell {

class PostedWork {
 public:
  // Queues `work`; true when the caller must wake the loop for a drain, because none is pending.
  // Once stopped the work is dropped and the answer is false.
  bool add(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    queued_.push_back(std::move(work));
    return !std::exchange(drain_scheduled_, true);
  }

  // Runs what was queued until now, in order. UI thread.
  void drain() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(queued_);
      drain_scheduled_ = false;
    }
    for (auto& item : work) item();
  }

  // The loop has ended: what is queued is dropped (outside the lock: dropping it answers callers
  // that wait for it, the shell has stopped) and later work is refused.
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(queued_);
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queued_;
  bool drain_scheduled_ = false;
  bool stopped_ = false;
};

}  // namespace kavelo::shell
