#include "modules/install/staging_cleanup.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/path_text.h"
#include "modules/install/deferred_removal.h"
#include "modules/install/module_lock.h"
#include "modules/install/tree_removal.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

namespace {

std::vector<fs::path> staging_folders_in(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  std::vector<fs::path> found;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (is_staging_folder_name(it->path().filename().string())) found.push_back(it->path());
  }
  return found;
}

}  // namespace

void remove_staging_folders(const fs::path& folder) {
  for (const auto& path : staging_folders_in(folder)) {
    // This process removes it already: waiting for that here would cost the install all the time
    // its removal was moved out of.
    if (!held_by_remover(path)) discard_tree(path);
  }
}

void remove_abandoned_staging(std::optional<std::string_view> own_id) {
  std::error_code error;
  fs::directory_iterator it(modules_root(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // The lock folder and anything else that names no module is passed over.
    auto id = path_utf8(it->path().filename());
    if (!id || !is_plain_folder_name(*id)) continue;
    // Nothing to clear, nothing to lock: an install makes no lock files for other modules.
    if (staging_folders_in(it->path()).empty()) continue;
    std::optional<FileLock> lock;
    if (!own_id || *id != *own_id) {
      lock = try_lock_module(*id);
      if (!lock) continue;  // its install runs
    }
    remove_staging_folders(it->path());
  }
}

}  // namespace kavelo::modules
