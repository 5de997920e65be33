#include "modules/install/deferred_removal.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "modules/install/tree_removal.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

namespace {

// One thread, started with the first folder: the removal itself runs many at once
// (discard_tree).
class Remover {
 public:
  ~Remover() {
    wait();
    std::jthread thread;
    {
      std::lock_guard lock(mutex_);
      thread = std::move(thread_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  void add(fs::path folder) {
    {
      std::lock_guard lock(mutex_);
      if (!stopped_ && start_thread()) {
        queue_.push_back(std::move(folder));
        changed_.notify_all();
        return;
      }
    }
    discard_tree(folder);  // no remover to be had: removed here, as before
  }

  // Names are compared first: the same folder may be reached through another spelling of its
  // parent (a link above the modules root).
  bool holds(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    auto same = [&folder](const fs::path& held) {
      if (held.empty() || held.filename() != folder.filename()) return false;
      std::error_code error;
      return fs::equivalent(held.parent_path(), folder.parent_path(), error);
    };
    if (same(current_)) return true;
    for (const auto& queued : queue_) {
      if (same(queued)) return true;
    }
    return false;
  }

  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return (queue_.empty() || stopped_) && current_.empty(); });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      stop_.store(true);
      queue_.clear();
    }
    changed_.notify_all();
    wait();
  }

  void hold(bool held, bool refuse_moves) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
      refuse_moves_ = held && refuse_moves;
    }
    changed_.notify_all();
  }

  void abandon() {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }

  bool moves_refused() {
    std::lock_guard lock(mutex_);
    return refuse_moves_;
  }

 private:
  // Called with the mutex held.
  bool start_thread() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::jthread([this] { work(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closed_ || (!held_ && !queue_.empty()); });
      if (queue_.empty()) return;
      current_ = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      discard_tree(current_, &stop_);
      lock.lock();
      current_.clear();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable done_;
  std::deque<fs::path> queue_;
  fs::path current_;  // being removed; empty when none
  bool held_ = false;
  bool refuse_moves_ = false;
  bool stopped_ = false;
  bool closed_ = false;
  std::atomic<bool> stop_{false};
  std::jthread thread_;  // last: it ends before the rest goes
};

Remover& remover() {
  static Remover instance;
  return instance;
}

}  // namespace

bool remove_after_answer(const fs::path& folder) {
  if (remover().moves_refused()) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path aside = folder.parent_path() / random_staging_name("removed-");
    std::error_code error;
    if (fs::exists(fs::symlink_status(aside, error))) continue;
    fs::rename(folder, aside, error);
    if (error) return false;
    remover().add(std::move(aside));
    return true;
  }
  return false;
}

void remove_staged_after_answer(fs::path folder) {
  remover().add(std::move(folder));
}

bool held_by_remover(const fs::path& folder) {
  return remover().holds(folder);
}

void wait_for_removals() {
  remover().wait();
}

void stop_removals() {
  remover().stop();
}

RemoverHold::RemoverHold(bool refuse_moves) {
  remover().hold(true, refuse_moves);
}

void RemoverHold::abandon() {
  remover().abandon();
}

RemoverHold::~RemoverHold() {
  remover().hold(false, false);
}

}  // namespace kavelo::modules
