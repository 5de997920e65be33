// Removing a tree with several threads. Each folder is entered through its parent's descriptor
// without following a link, so a link put anywhere in the tree is removed as a link and nothing
// outside is reached. Workers take tasks from one stack (core/task_stack.h): listing a folder (its
// files in batches, its subfolders as further tasks) or unlinking a batch of files; a folder goes
// once everything in it has gone, and then lets its parent know.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/folder_entries_posix.h"
#include "core/scoped_file.h"
#include "core/task_stack.h"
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
      : root_path_(std::move(root_path)),
        stop_(stop),
        tasks_(
            kRemovalThreads, [this](Task task) { handle(std::move(task)); }, stop) {
    tasks_.add({std::move(root), {}, {}});
  }

  void run() { tasks_.run(); }

 private:
  void handle(Task task) {
    if (!task.subfolder.empty()) {
      enter(std::move(task.folder), std::move(task.subfolder));
    } else if (!task.files.empty()) {
      for (const auto& name : task.files) {
        if (stopping()) break;
        (void)unlinkat(task.folder->fd.get(), name.c_str(), 0);
      }
      done_with(task.folder);
    } else {
      list(std::move(task.folder));
    }
  }

  bool stopping() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  void add(Task task) { tasks_.add(std::move(task)); }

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
  // Once the removal is stopped its remaining tasks go undone, and each folder it holds open is
  // closed with its task.
  TaskStack<Task> tasks_;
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
