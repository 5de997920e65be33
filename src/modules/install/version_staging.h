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
  // makes a fresh staging folder for `module_folder` and fills it with links to the files the
  // module folder holds now (folders made anew, files hard-linked, symbolic links copied as
  // links; `skip`, the temporary archive, left out), so that files the archive does not hold stay
  // on a reinstall. The writer replaces a file that has another name instead of writing into it,
  // so the earlier copy is never changed. Err: the system's error description.
  static Result<VersionStaging> begin(const std::filesystem::path& module_folder,
                                      const std::filesystem::path& skip);
  VersionStaging(VersionStaging&& other) noexcept;
  VersionStaging& operator=(VersionStaging&&) = delete;
  // Removes the staging folder: the unfinished copy, or after put_in_place the earlier one.
  ~VersionStaging();

  // The staging folder's path, for the names of what is in it; it is written through
  // open_folder() only.
  const std::filesystem::path& folder() const { return staging_; }

  // Another handle to the staging folder as it was made (never to a link put in its place), for
  // a writer of its own. Err: the system's error description.
  Result<ScopedFile> open_folder() const { return held_.duplicate(); }

  // Puts the staging folder in the module folder's place in one step (exchanging the two where
  // the system can, so the version is never missing), unless its name no longer leads to it; the
  // earlier copy goes with this object. Err: the system's error description, or
  // "the staging folder {} was replaced while the install ran".
  Status put_in_place();

 private:
  VersionStaging(std::filesystem::path module_folder, StagingFolder held)
      : module_folder_(std::move(module_folder)), staging_(held.path()), held_(std::move(held)) {}

  std::filesystem::path module_folder_;  // resolved: the folder itself, never a link to it
  std::filesystem::path staging_;
  StagingFolder held_;
  bool moved_ = false;
};

}  // namespace kavelo::modules
