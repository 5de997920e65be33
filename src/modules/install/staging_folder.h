#pragma once
// The staging folder of an install, held open from the moment it is made. It is made in its parent
// and opened there without following a link, everything goes into it through that handle, never
// through its path (on Windows, whose calls take paths, it is held without delete sharing, so that
// no one can rename it or put a link in its place meanwhile), and its name is checked to lead to it
// still before it takes the module folder's place. A process that swaps the name for a link thus
// gets none of the files, and its link never becomes the version folder.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/scoped_file.h"

namespace kavelo::modules {

class StagingFolder {
 public:
  // Makes the folder `name` beside `model` (in the same folder, with its permissions where the
  // system has them) and opens it. Nothing when the name is taken. Err: the system's error
  // description.
  static Result<std::optional<StagingFolder>> make(const std::filesystem::path& model,
                                                   const std::string& name);

  StagingFolder(StagingFolder&&) noexcept = default;
  StagingFolder& operator=(StagingFolder&&) = delete;

  // Where the held folder is now.
  const std::filesystem::path& path() const { return path_; }

  // Another handle to the held folder. Err: the system's error description.
  Result<ScopedFile> duplicate() const;

  // Whether path() still leads to the held folder itself. Err: "the staging folder {} was
  // replaced while the install ran", with the path quoted.
  Status check() const;

  // Exchanges the held folder with the folder `other` beside it in one step: true when done,
  // false when the system or the file system offers no such step. Err: the system's error
  // description.
  Result<bool> exchange_with(const std::filesystem::path& other);

  // Renames the held folder to `to`, beside it. Err: the system's error description.
  Status move_to(const std::filesystem::path& to);

  // Lets go of the folder, so that it can be removed.
  void close() { folder_.reset(); }

 private:
  StagingFolder(std::filesystem::path path, ScopedFile parent, ScopedFile folder)
      : path_(std::move(path)), parent_(std::move(parent)), folder_(std::move(folder)) {}

  std::filesystem::path path_;
  ScopedFile parent_;  // the folder that holds it, where names are resolved (POSIX)
  ScopedFile folder_;
};

// The failure of StagingFolder::check.
std::unexpected<std::string> staging_folder_replaced(const std::filesystem::path& path);

}  // namespace kavelo::modules
