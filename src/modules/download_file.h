#pragma once
// The temporary archive of an install, written as the download arrives. Writes go straight to the
// file (no buffering of our own), so what has been written is on disk when the download fails.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kavelo::modules {

class DownloadFile {
 public:
  // Creates the file, or truncates one of that name left by an earlier attempt. Other programs
  // may read, write and delete it while it is open. The error is the system's description.
  static Result<DownloadFile> create(const std::filesystem::path& path);

  DownloadFile(DownloadFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();

  // Writes all of the bytes; the error is the system's description.
  Status write(std::string_view bytes);
  // Closes the file; a late write error the system reports here is described.
  Status close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit DownloadFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a file descriptor, or a HANDLE on Windows
};

}  // namespace kavelo::modules
