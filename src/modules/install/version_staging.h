#pragma once
// Atomic versions: an install unpacks into a staging folder beside the module folder and only then
// puts it in place, so that a failed or killed install never leaves a version that looks
// installed, and a failed reinstall leaves the earlier copy as it was.
//
// The staging folder lives in the same folder as the module folder (the same file system, so the
// switch is a rename) under a name that the module-reference rules refuse (module_paths.h), so no
// query can take it for a version. It is held open from the moment it is made and written only
// through that handle (staging_folder.h).
#include <filesystem>

#include "core/result.h"
#include "core/scoped_file.h"
#include "modules/install/staging_folder.h"

namespace kavelo::modules {

class VersionStaging {
 public:
  // Removes staging folders that an install ended by force left beside the module folder, then
  // makes a fresh, empty staging folder for `module_folder` (`skip`, the temporary archive in it,
  // is never taken for part of the installed copy). The archive's entries are written into it
  // first; keep_installed_files then brings in what the installed copy holds besides. Writers
  // refuse what the installed copy would stand in the way of (installed_kind_refusal), so the
  // outcome is that of writing the archive over a copy of the installed files, and the earlier
  // copy is never changed. Err: the system's error description.
  static Result<VersionStaging> begin(const std::filesystem::path& module_folder,
                                      const std::filesystem::path& skip);
  VersionStaging(VersionStaging&& other) noexcept;
  VersionStaging& operator=(VersionStaging&&) = delete;
  // Removes the staging folder, the unfinished copy, unless put_in_place succeeded.
  ~VersionStaging();

  // The staging folder's path, for the names of what is in it; it is written through
  // open_folder() only.
  const std::filesystem::path& folder() const { return staging_; }

  // Another handle to the staging folder as it was made (never to a link put in its place), for
  // a writer of its own. Err: the system's error description.
  Result<ScopedFile> open_folder() const { return held_.duplicate(); }

  // The installed copy (the module folder before the install) when it holds anything: the writers
  // hold what they write against it. Nothing on a fresh install.
  const std::filesystem::path* installed() const { return installed_ ? &module_folder_ : nullptr; }

  // Brings into the staging folder what the installed copy holds under names the staging folder
  // lacks (folders made, files hard-linked or copied, symbolic links copied as links; other kinds
  // left out), so that files the archive does not hold stay on a reinstall; a name the archive
  // wrote keeps the archive's content. Err: the system's error description.
  Status keep_installed_files();

  // Puts the staging folder in the module folder's place in one step (exchanging the two where
  // the system can, so the version is never missing), unless its name no longer leads to it; the
  // earlier copy, left at the staging name, is freed after the answer (deferred_removal.h). Err:
  // the system's error description, or "the staging folder {} was replaced while the install ran".
  Status put_in_place();

 private:
  VersionStaging(std::filesystem::path module_folder, StagingFolder held)
      : module_folder_(std::move(module_folder)), staging_(held.path()), held_(std::move(held)) {}

  std::filesystem::path module_folder_;  // resolved: the folder itself, never a link to it
  std::filesystem::path staging_;
  std::filesystem::path skip_;
  bool installed_ = false;
  StagingFolder held_;
  bool moved_ = false;
};

}  // namespace kavelo::modules
