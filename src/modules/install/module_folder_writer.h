#pragma once
// Writing unpacked entries into a staging folder (version_staging.h), which is reached through its
// own handle and never through its path. Every folder and file below it is reached one component
// at a time without following links: a link standing inside the module folder (made by hand, or
// by a module at run time, and copied into the staging folder as a link) is refused rather than
// written through, so that nothing outside can be created or overwritten by an archive.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/scoped_file.h"

namespace kavelo::modules {

// Opens the temporary archive for reading; others may still read, write and delete it while it is
// open. Err: the system's error description.
Result<ScopedFile> open_archive_for_reading(const std::filesystem::path& path);

// A file being written; closed when it goes.
class OutputFile {
 public:
  explicit OutputFile(ScopedFile file) : file_(std::move(file)) {}
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&&) = delete;

  // Writes all of `bytes`. Err: the system's error description.
  Status write(std::span<const std::uint8_t> bytes);
  // Closes the file. Err: the system's error description.
  Status close();

 private:
  ScopedFile file_;
};

class VersionStaging;

// Why an entry written as a folder (`as_folder`) or a file cannot be written where the installed
// copy holds an item of the kind `installed`: the outcome writing it over a copy of the installed
// files would have (a link in the way, a file where a folder is needed, a folder where a file
// goes). Nothing when it can.
std::optional<std::string> installed_kind_refusal(std::filesystem::file_type installed,
                                                  bool as_folder);

class ModuleFolderWriter {
 public:
  // Writes into `staging`, which must outlive the writer.
  ModuleFolderWriter(const VersionStaging& staging, std::filesystem::path temporary_archive);
  ~ModuleFolderWriter();
  ModuleFolderWriter(const ModuleFolderWriter&) = delete;
  ModuleFolderWriter& operator=(const ModuleFolderWriter&) = delete;

  // Makes the folder that `components` (plain names) lead to below the module folder, with every
  // missing parent; an existing folder is fine. Err: the system's error description ("Too many
  // levels of symbolic links" for a link in the way).
  Status make_folder(std::span<const std::string> components);

  // Creates the file that `components` lead to, whose folder must already be made. A file of that
  // name is replaced by a new one, never opened: it may be reachable under another name too (a
  // hard link to the installed version, the temporary archive that is being read), so content
  // lands only in a file made here. Err: the system's error description ("Too many levels of
  // symbolic links" for a link of that name, "Is a directory" for a folder).
  Result<OutputFile> create_file(std::span<const std::string> components);

  // For the walk that brings in the installed files on Windows (installed_files_win.cpp; POSIX
  // walks by descriptors, installed_files_posix.cpp):
  //
  // Gives the file that `components` lead to (its folder already made) a hard link to `source`,
  // or a copy of it where the file system has no hard links, unless the name is taken: then what
  // has it stays. Err: the system's error description.
  Status link_file(std::span<const std::string> components, const std::filesystem::path& source);

  // Makes the symbolic link `components` lead to (its folder already made) a copy of the link
  // `source`, unless the name is taken. Err: the system's error description.
  Status copy_link(std::span<const std::string> components, const std::filesystem::path& source);

  // Deletes the temporary archive, unless an entry of the same name has taken its place.
  // Failures are ignored.
  void delete_temporary_archive();

  // Lets go of the folders held open below the staging folder, so that it can be renamed on every
  // platform (Windows refuses to rename a folder while something inside it is open). The writer
  // may go on; it opens them again as needed.
  void close_folders();

 private:
  Result<NativeFile> module_folder_fd();
  // Refuses writing at `components` what the installed copy holds there stands in the way of.
  Status check_installed(std::span<const std::string> components, bool as_folder);
  Status check_installed_file(std::span<const std::string> components);  // POSIX
  Result<NativeFile> folder_fd(std::span<const std::string> components);
  // The key of a folder below the module folder in `folders_`.
  static std::string folder_key(std::span<const std::string> components);

  const VersionStaging& staging_;
  std::filesystem::path module_folder_;  // the staging folder's path
  std::filesystem::path temporary_archive_;
  ScopedFile module_fd_;
  ScopedFile installed_fd_;  // the installed copy, opened at the first check (POSIX)
  // The temporary archive's identity: device and inode, or volume serial and file index.
  std::uint64_t archive_device_ = 0;
  std::uint64_t archive_inode_ = 0;
  bool archive_known_ = false;
  // Open folders by their path below the module folder (every folder on the way among them), so
  // that the parents of most entries are found without a system call. On Windows holding every
  // folder on the way also keeps any of them from being renamed or replaced by a link while its
  // path is used.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_map<std::string, NativeFile, KeyHash, std::equal_to<>> folders_;
  // The folders and links of each installed folder met, by its key (POSIX).
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::filesystem::file_type>>,
                     KeyHash, std::equal_to<>>
      installed_obstacles_;
};

}  // namespace kavelo::modules
