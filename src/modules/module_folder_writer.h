#pragma once
// Writing unpacked entries into the module folder. Every folder and file below the module folder
// is reached one component at a time without following links: a link standing inside the module
// folder (made by hand, or by a module at run time) is refused rather than written through, so
// that nothing outside the module folder can be created or overwritten by an archive.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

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

class ModuleFolderWriter {
 public:
  ModuleFolderWriter(std::filesystem::path module_folder, std::filesystem::path temporary_archive);
  ~ModuleFolderWriter();
  ModuleFolderWriter(const ModuleFolderWriter&) = delete;
  ModuleFolderWriter& operator=(const ModuleFolderWriter&) = delete;

  // Makes the folder that `components` (plain names) lead to below the module folder, with every
  // missing parent; an existing folder is fine. Err: the system's error description ("Too many
  // levels of symbolic links" for a link in the way).
  Status make_folder(std::span<const std::string> components);

  // Creates the file that `components` lead to, whose folder must already be made, or empties
  // the file of that name. A file that is also reachable under another name (a hard link, or the
  // temporary archive that is being read) is replaced by a new file instead, so that content
  // never lands anywhere but here. Err: the system's error description.
  Result<OutputFile> create_file(std::span<const std::string> components);

  // Deletes the temporary archive, unless an entry of the same name has taken its place.
  // Failures are ignored.
  void delete_temporary_archive();

 private:
  Result<int> module_folder_fd();
  Result<int> folder_fd(std::span<const std::string> components);

  std::filesystem::path module_folder_;
  std::filesystem::path temporary_archive_;
  ScopedFile module_fd_;
  std::uint64_t archive_device_ = 0;
  std::uint64_t archive_inode_ = 0;
  bool archive_known_ = false;
  // Open folders by their path below the module folder, so that the parents of most entries are
  // found without a system call.
  std::unordered_map<std::string, int> folders_;
};

}  // namespace kavelo::modules
