// Bringing the installed files into a staging folder on Windows: the walk by paths, the writer
// per thread (module_folder_writer_win.cpp) holding every folder it enters.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "modules/install/entry_unpacking.h"
#include "modules/install/installed_files.h"
#include "modules/install/module_folder_writer.h"
#include "modules/install/version_staging.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

namespace {

// Links files into the staging folder on a few threads side by side, each with its own writer:
// a hard link costs the file system about as much as writing a small file. Files come in batches
// of one folder, which the walk has made before; the failure answered is that of the earliest
// file in the walk's order, the one that linking them one after another would meet first.
class ParallelLinks {
 public:
  struct File {
    std::size_t order;
    std::vector<std::string> components;
    fs::path source;
  };

  ParallelLinks(const VersionStaging& to, const fs::path& skip) : to_(to), skip_(skip) {
    for (unsigned i = 1; i < unpack_thread_count(); ++i) {
      try {
        helpers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer hands, the same links
      }
    }
  }

  // Waits while enough batches wait for a thread.
  void add(File file) {
    if (!batch_.empty() && !same_folder(batch_.back(), file)) hand_out();
    batch_.push_back(std::move(file));
    if (batch_.size() >= kBatch) hand_out();
  }

  // Links what is left (this thread too), waits for the others, and answers the earliest failure
  // with its place in the walk's order.
  std::optional<std::pair<std::size_t, std::string>> finish() {
    hand_out();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    work();
    helpers_.clear();
    return failure_;
  }

 private:
  static constexpr std::size_t kBatch = 64;

  static bool same_folder(const File& a, const File& b) {
    return a.components.size() == b.components.size() &&
           std::equal(a.components.begin(), a.components.end() - 1, b.components.begin());
  }

  void hand_out() {
    if (batch_.empty()) return;
    if (helpers_.empty()) {  // no thread to be had: the walk links them itself
      if (!own_writer_) own_writer_.emplace(to_, skip_);
      link(std::exchange(batch_, {}), *own_writer_);
      return;
    }
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return queue_.size() < 2 * (helpers_.size() + 1); });
      queue_.push_back(std::exchange(batch_, {}));
    }
    ready_.notify_one();
  }

  void work() {
    ModuleFolderWriter writer(to_, skip_);
    for (;;) {
      std::vector<File> batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      link(std::move(batch), writer);
    }
  }

  void link(const std::vector<File>& batch, ModuleFolderWriter& writer) {
    for (const File& file : batch) {
      if (auto linked = writer.link_file(file.components, file.source); !linked) {
        std::lock_guard lock(mutex_);
        if (!failure_ || file.order < failure_->first) failure_.emplace(file.order, linked.error());
        return;
      }
    }
  }

  const VersionStaging& to_;
  const fs::path& skip_;
  std::vector<File> batch_;  // the walk's, not yet handed out
  std::optional<ModuleFolderWriter> own_writer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<File>> queue_;
  bool closed_ = false;
  std::optional<std::pair<std::size_t, std::string>> failure_;
  std::vector<std::jthread> helpers_;  // last: they stop before the rest goes
};

// Gives the staging folder what `from` holds under names the staging folder lacks: folders made,
// files hard-linked (copied where the file system has no hard links), symbolic links copied as
// links; a name the staging folder has already keeps what it holds, and other kinds are left out.
// Everything goes in through the staging folder's own handle. Folders and links are made in the
// walk's order, before anything inside them; files are linked side by side (ParallelLinks).
}  // namespace

Status link_missing_files(const fs::path& from, const VersionStaging& to, const fs::path& skip) {
  ModuleFolderWriter writer(to, skip);
  ParallelLinks links(to, skip);
  std::optional<std::pair<std::size_t, std::string>> stopped;  // the walk's own failure
  std::error_code error;
  fs::recursive_directory_iterator it(from, error);
  std::size_t order = 0;
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error), ++order) {
    const fs::path& source = it->path();
    if (source == skip) continue;
    std::vector<std::string> components;
    for (const auto& part : source.lexically_relative(from)) {
      std::u8string name = part.u8string();
      components.emplace_back(name.begin(), name.end());
    }
    // The kinds the listing gave, without a call per entry where it gave them.
    const bool link = it->is_symlink(error);
    if (error) break;
    Status made;
    if (link) {
      made = writer.copy_link(components, source);
    } else if (it->is_directory(error)) {
      made = writer.make_folder(components);
    } else if (!error && it->is_regular_file(error)) {
      links.add({order, std::move(components), source});
    }
    if (error) break;
    if (!made) {
      stopped.emplace(order, made.error());
      break;
    }
  }
  if (error && !stopped) stopped.emplace(order, describe(error));
  auto failure = links.finish();
  if (stopped && (!failure || stopped->first < failure->first)) failure = stopped;
  if (failure) return fail(failure->second);
  return {};
}

}  // namespace kavelo::modules
