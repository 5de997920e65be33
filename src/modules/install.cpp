#include "modules/install.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/ascii.h"
#include "core/os_error.h"
#include "modules/download.h"
#include "modules/early_unpacking.h"
#include "modules/extract.h"
#include "modules/module_paths.h"
#include "modules/tree_removal.h"

namespace kavelo::modules {

namespace {

// Holds the install slot of one module id for its lifetime. Slots are shared through a map and
// counted, so a slot disappears when the last install that wanted it ends.
class ModuleInstallSlot {
 public:
  explicit ModuleInstallSlot(const std::string& id) : key_(slot_key(id)) {
    {
      std::lock_guard lock(registry_mutex());
      Slot& slot = registry()[key_];
      ++slot.users;
      slot_ = &slot;
    }
    slot_->mutex.lock();
  }

  ~ModuleInstallSlot() {
    slot_->mutex.unlock();
    std::lock_guard lock(registry_mutex());
    if (--slot_->users == 0) registry().erase(key_);
  }

  ModuleInstallSlot(const ModuleInstallSlot&) = delete;
  ModuleInstallSlot& operator=(const ModuleInstallSlot&) = delete;

 private:
  struct Slot {
    std::mutex mutex;
    std::size_t users = 0;
  };

  // Ids that differ only in letter case name the same folder where the file system ignores case
  // (Windows), so they share a slot.
  static std::string slot_key(std::string id) {
    for (char& c : id) c = ascii_lower(c);
    return id;
  }

  static std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  // std::map never moves its elements, so a slot's address stays valid while it is in use.
  static std::map<std::string, Slot>& registry() {
    static std::map<std::string, Slot> slots;
    return slots;
  }

  std::string key_;
  Slot* slot_ = nullptr;
};

}  // namespace

Status install_module(const InstallRequest& request, EventSink& events) {
  auto folder = module_folder(request.id, request.version);
  if (!folder) return fail(folder.error());
  // The version is one plain folder name, so its parent is the id folder.
  const std::filesystem::path ids = folder->parent_path();

  ModuleInstallSlot slot(request.id);
  std::error_code error;
  // What a failed digest check may remove: only what this attempt made.
  const bool installed_before = std::filesystem::is_regular_file(*folder / kEntryScript, error);
  std::filesystem::create_directories(*folder, error);
  if (error) return fail("mkdir: " + describe(error));

  std::filesystem::path archive = *folder / kTemporaryArchive;
  // Entries are unpacked into a staging folder of their own while the archive still arrives;
  // it counts only once the complete archive has been checked (finish_install).
  std::unique_ptr<EarlyUnpacking> early = EarlyUnpacking::start(*folder, archive);
  auto on_written = [&early](std::uint64_t total) {
    if (early) early->written(total);
  };
  auto digest = download_archive({.url = request.download_url,
                                  .token = request.token,
                                  .archive = archive,
                                  .id = request.id,
                                  .stall_limit = request.stall_limit,
                                  .on_written = on_written},
                                 events);
  if (early) early->ended();
  if (!digest) return fail(digest.error());

  if (!equals_ignoring_ascii_case(*digest, request.expected_sha256)) {
    early.reset();  // its staging folder goes before anything else is touched
    // Best effort: a failure to remove either is not reported. An installed version keeps its
    // folder; the folder of a version that was not installed goes with the archive.
    std::filesystem::remove(archive, error);
    if (!installed_before) (void)remove_tree(*folder);
    return fail("sha_mismatch:expected=" + request.expected_sha256 + ":got=" + *digest);
  }
  return finish_install(archive, *folder, ids, request.version, early.get());
}

}  // namespace kavelo::modules
