#include "modules/install/install.h"

#include <memory>

#include "core/ascii.h"
#include "core/os_error.h"
#include "modules/install/download.h"
#include "modules/install/early_unpacking.h"
#include "modules/install/extract.h"
#include "modules/install/module_lock.h"
#include "modules/install/staging_cleanup.h"
#include "modules/install/tree_removal.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

Status install_module(const InstallRequest& request, EventSink& events) {
  auto folder = module_folder(request.id, request.version);
  if (!folder) return fail(folder.error());
  // The version is one plain folder name, so its parent is the id folder.
  const std::filesystem::path ids = folder->parent_path();

  // Held until the result, so that no other install of the module, here or in another process,
  // writes the same temporary archive or removes this one's version folders meanwhile.
  auto lock = lock_module(request.id);
  if (!lock) return fail(lock.error());
  remove_abandoned_staging(request.id);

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
    if (!installed_before) discard_tree(*folder);
    return fail("sha_mismatch:expected=" + request.expected_sha256 + ":got=" + *digest);
  }
  return finish_install(archive, *folder, ids, request.version, early.get());
}

}  // namespace kavelo::modules
