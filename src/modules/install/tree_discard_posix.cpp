// Removing a tree with several threads. Each folder is entered through its parent's descriptor
// without following a link, so a link put anywhere in the tree is removed as a link and nothing
// outside is reached. Workers take tasks from one stack: listing a folder (its files in batches,
// its subfolders as further tasks) or unlinking a batch of files; a folder goes once everything
// in it has gone, and then lets its parent know.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/folder_entries_posix.h"
#include "core/scoped_file.h"
#include "modules/install/tree_removal.h"

namespace kavelo::modules {

namespace {

// The removals wait on the disk, not on a processor: more of them than cores are under way.
constexpr unsigned kRemovalThreads = 16;
constexpr std::size_t kBatch = 32;

struct Folder {
  std::shared_ptr<Folder> parent;  // none for the tree's root
  std::string name;                // in the parent
  ScopedFile fd;
  // What must go before the folder can: its listing, its batches and its subfolders.
  std::atomic<std::size_t> pending{1};
};

struct Task {
  std::shared_ptr<Folder> folder;
  std::vector<std::string> files;  // to unlink; none: list the folder
  std::string subfolder;           // to open and list, when not empty
};

class Removal {
 public:
  Removal(std::shared_ptr<Folder> root, std::filesystem::path root_path,
          const std::atomic<bool>* stop)
      : root_path_(std::move(root_path)), stop_(stop) {
    tasks_.push_back({std::move(root), {}, {}});
  }

  void run() {
    work();
    // No task is left, so no worker starts another helper.
    std::vector<std::jthread> helpers;
    {
      std::lock_guard lock(mutex_);
      helpers = std::move(helpers_);
    }
  }

 private:
  void work() {
    while (auto task = next()) {
      if (!task->subfolder.empty()) {
        enter(std::move(task->folder), std::move(task->subfolder));
      } else if (!task->files.empty()) {
        for (const auto& name : task->files) {
          if (stopping()) break;
          (void)unlinkat(task->folder->fd.get(), name.c_str(), 0);
        }
        done_with(task->folder);
      } else {
        list(std::move(task->folder));
      }
      finish_task();
    }
  }

  bool stopping() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  // Nothing once the removal is done or stopped; a stopped one lets its remaining tasks go
  // undone, and each folder it holds open is closed with its task.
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

  // Another worker starts when a task waits and no worker does: a tree of a few files costs no
  // thread.
  void add(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (waiting_ == 0 && helpers_.size() + 1 < kRemovalThreads) {
        try {
          helpers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          // fewer hands, the same removal
        }
      }
    }
    changed_.notify_one();
  }

  void finish_task() {
    bool idle = false;
    {
      std::lock_guard lock(mutex_);
      idle = --busy_ == 0 && tasks_.empty();
    }
    if (idle) changed_.notify_all();
  }

  void enter(std::shared_ptr<Folder> parent, std::string name) {
    auto folder = std::make_shared<Folder>();
    folder->fd = ScopedFile(
        openat(parent->fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    folder->name = std::move(name);
    folder->parent = std::move(parent);
    if (!folder->fd.valid()) {
      // Not a folder after all (a link put in its place): it goes as it is.
      (void)unlinkat(folder->parent->fd.get(), folder->name.c_str(), 0);
      done_with(folder->parent);
      return;
    }
    list(std::move(folder));
  }

  // Hands out the folder's files in batches and its subfolders as tasks of their own.
  void list(std::shared_ptr<Folder> folder) {
    std::vector<std::string> batch;
    auto hand_out = [&] {
      if (batch.empty()) return;
      folder->pending.fetch_add(1);
      add({folder, std::exchange(batch, {}), {}});
    };
    (void)for_each_folder_entry(folder->fd.get(), [&](std::string_view entry, unsigned char type) {
      if (stopping()) return false;
      std::string name(entry);
      bool is_folder = type == DT_DIR;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        is_folder = fstatat(folder->fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode);
      }
      if (is_folder) {
        folder->pending.fetch_add(1);
        add({folder, {}, std::move(name)});
      } else {
        batch.push_back(std::move(name));
        if (batch.size() >= kBatch) hand_out();
      }
      return true;
    });
    hand_out();
    done_with(folder);
  }

  // One thing the folder waited for has gone; the last one takes the folder itself.
  void done_with(const std::shared_ptr<Folder>& folder) {
    if (folder->pending.fetch_sub(1) != 1) return;
    folder->fd.reset();
    if (folder->parent) {
      (void)unlinkat(folder->parent->fd.get(), folder->name.c_str(), AT_REMOVEDIR);
      done_with(folder->parent);
    } else {
      (void)rmdir(root_path_.c_str());
    }
  }

  std::filesystem::path root_path_;
  const std::atomic<bool>* stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Task> tasks_;  // a stack: the deepest folders first, so that few are open at once
  std::size_t busy_ = 0;
  std::size_t waiting_ = 0;
  std::vector<std::jthread> helpers_;
};

}  // namespace

void discard_tree(const std::filesystem::path& path, const std::atomic<bool>* stop) {
  auto root = std::make_shared<Folder>();
  root->fd = ScopedFile(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root->fd.valid()) {
    (void)unlink(path.c_str());  // a file or a link, or nothing at all
    return;
  }
  Removal(std::move(root), path, stop).run();
}

}  // namespace kavelo::modules
