#pragma once
// The temporary archive of an install, written as the download arrives. Writes go straight to the
// file (no buffering of our own), so what has been written is on disk when the download fails.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "core/scoped_file.h"

namespace kavelo::modules {

class DownloadFile {
 public:
  // Creates the file, or truncates one of that name left by an earlier attempt. Other programs
  // may read, write and delete it while it is open. The error is the system's description.
  static Result<DownloadFile> create(const std::filesystem::path& path);

  DownloadFile(DownloadFile&& other) noexcept = default;
  DownloadFile& operator=(DownloadFile&&) = delete;

  // Writes all of the bytes; the error is the system's description.
  Status write(std::string_view bytes);
  // Closes the file; a late write error the system reports here is described.
  Status close();

 private:
  explicit DownloadFile(ScopedFile file) : file_(std::move(file)) {}
  ScopedFile file_;
};

}  // namespace kavelo::modules
