#include "core/detached_thread.h"

#include <system_error>
#include <thread>
#include <utility>

namespace kavelo {

bool DetachedThreads::start(std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, body = std::move(body)]() mutable {
      body();
      body = nullptr;
      ended();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    ended();
    return false;
  }
}

void DetachedThreads::wait_all_ended() {
  std::unique_lock lock(mutex_);
  all_ended_.wait(lock, [this] { return running_ == 0; });
}

void DetachedThreads::ended() {
  // Notified under the lock: a waiter may destroy this object as soon as it sees no thread left.
  std::lock_guard lock(mutex_);
  if (--running_ == 0) all_ended_.notify_all();
}

}  // namespace kavelo
