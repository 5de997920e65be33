// Bringing the installed files into a staging folder on POSIX: both trees walked side by side
// through descriptors, each name reached from its folder's descriptor without following a link,
// so a file costs one link call (which finds a name the archive wrote and leaves it), and the
// folders shared out among a few threads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_entries_posix.h"
#include "core/os_error.h"
#include "core/scoped_file.h"
#include "core/task_stack.h"
#include "core/write_all.h"
#include "modules/install/entry_unpacking.h"
#include "modules/install/installed_files.h"
#include "modules/install/version_staging.h"

namespace kavelo::modules {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Status last_error() {
  return fail(describe_last_os_error());
}

// A copy where the file system has no hard links; a name taken meanwhile keeps what it holds.
Status copy_file(int from, int to, const char* name) {
  ScopedFile source(openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return last_error();
  ScopedFile copy(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!copy.valid()) return errno == EEXIST ? Status{} : last_error();
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = read(source.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return last_error();
    if (count == 0) break;
    if (auto written = write_all(copy.get(), {buffer, static_cast<std::size_t>(count)}); !written) {
      return written;
    }
  }
  if (int error = copy.close(); error != 0 && error != EINTR) return fail(describe_os_error(error));
  return {};
}

Status copy_link(int from, int to, const char* name) {
  std::vector<char> target(256);
  for (;;) {
    ssize_t length = readlinkat(from, name, target.data(), target.size());
    if (length < 0) return last_error();
    if (static_cast<std::size_t>(length) < target.size()) {
      target[static_cast<std::size_t>(length)] = '\0';
      break;
    }
    target.resize(target.size() * 2);
  }
  if (symlinkat(target.data(), to, name) != 0 && errno != EEXIST) return last_error();
  return {};
}

// The names in the folder `folder`, sorted: one listing costs less than a link call per name that
// the archive wrote already (all of them, on a reinstall of the same archive).
Result<std::vector<std::string>> names_in(int folder) {
  std::vector<std::string> names;
  int error = for_each_folder_entry(folder, [&names](std::string_view name, unsigned char) {
    names.emplace_back(name);
    return true;
  });
  if (error != 0) return fail(describe_os_error(error));
  std::ranges::sort(names);
  return names;
}

// A folder of the installed copy and the staging folder's folder of the same place.
struct FolderPair {
  ScopedFile from;
  ScopedFile to;
};

struct Task {
  // The folders that hold the subfolder `name`; none for the two roots.
  std::shared_ptr<const FolderPair> parent;
  std::string name;
  bool staged = false;  // whether the staging folder has it already
};

// Fills each staging folder from its installed folder, the folders side by side on a few threads:
// most of the cost is the file system's, listing folders and linking files, and by now the
// archive's writers have ended. The failure answered is the first one met; the walk stops there.
class FolderFill {
 public:
  FolderFill(std::shared_ptr<const FolderPair> root, std::string skip)
      : root_(std::move(root)),
        skip_(std::move(skip)),
        tasks_(
            unpack_thread_count(), [this](Task task) { handle(std::move(task)); }, &stop_) {
    tasks_.add({});
  }

  Status run() {
    tasks_.run();
    return std::move(result_);
  }

 private:
  void handle(Task task) {
    const bool is_root = !task.parent;
    std::shared_ptr<const FolderPair> pair = root_;
    if (!is_root) {
      const char* name = task.name.c_str();
      ScopedFile source(openat(task.parent->from.get(), name, kFolderFlags));
      if (!source.valid()) return;  // gone, or a link put in its place meanwhile: not followed
      if (!task.staged && mkdirat(task.parent->to.get(), name, 0777) != 0 && errno != EEXIST) {
        return failed(last_error());
      }
      ScopedFile target(openat(task.parent->to.get(), name, kFolderFlags));
      if (!target.valid()) return failed(last_error());
      pair = std::make_shared<const FolderPair>(std::move(source), std::move(target));
    }
    task.parent.reset();  // its folders may close once no other subfolder needs them
    if (auto filled = fill(pair, is_root ? std::string_view(skip_) : std::string_view()); !filled) {
      failed(std::move(filled));
    }
  }

  // Fills the staging folder of `pair` and adds its subfolders as tasks.
  Status fill(const std::shared_ptr<const FolderPair>& pair, std::string_view skip) {
    const int from = pair->from.get();
    const int to = pair->to.get();
    auto taken = names_in(to);
    if (!taken) return fail(taken.error());
    Status result;
    int error = for_each_folder_entry(from, [&](std::string_view entry, unsigned char type) {
      if (entry == skip) return true;
      const bool present = std::ranges::binary_search(*taken, entry);
      if (present && type != DT_DIR && type != DT_UNKNOWN) return true;  // the archive's stays
      std::string name(entry);
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;  // gone
        type = S_ISREG(info.st_mode)   ? DT_REG
               : S_ISDIR(info.st_mode) ? DT_DIR
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      }
      if (present && type != DT_DIR) return true;  // the archive's stays
      if (type == DT_REG) {
        if (linkat(from, name.c_str(), to, name.c_str(), 0) != 0 && errno != EEXIST)
          result = copy_file(from, to, name.c_str());
      } else if (type == DT_LNK) {
        result = copy_link(from, to, name.c_str());
      } else if (type == DT_DIR) {
        tasks_.add({pair, std::move(name), present});
      }
      return static_cast<bool>(result) && !stop_.load(std::memory_order_relaxed);
    });
    if (result && error != 0) result = fail(describe_os_error(error));
    return result;
  }

  void failed(Status failure) {
    std::lock_guard lock(mutex_);
    if (result_) result_ = std::move(failure);
    stop_.store(true, std::memory_order_relaxed);
  }

  const std::shared_ptr<const FolderPair> root_;
  const std::string skip_;  // a name left out of the root folder
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Status result_;
  TaskStack<Task> tasks_;
};

}  // namespace

Status link_missing_files(const std::filesystem::path& from, const VersionStaging& to,
                          const std::filesystem::path& skip) {
  ScopedFile source(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source.valid()) return last_error();
  auto target = to.open_folder();
  if (!target) return fail(target.error());
  auto root = std::make_shared<const FolderPair>(std::move(source), std::move(*target));
  return FolderFill(std::move(root), skip.filename().string()).run();
}

}  // namespace kavelo::modules
