#pragma once
// The update package on its way in: streamed into a private temporary file as it arrives, so that
// memory stays flat whatever its size, then read from there by the signature check and the
// hand-over.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/result.h"
#include "core/scoped_file.h"

namespace kavelo::update {

class PackageFile {
 public:
  // A new, empty file in the user's temporary folder that only this user can open. Its name is
  // removed at once, so the file goes when it is closed, whatever ends the launcher.
  // Err: the system's error description.
  static Result<PackageFile> create();
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  // Adds `piece` at the end. Err: the system's error description.
  Status append(std::string_view piece);
  std::uint64_t size() const { return size_; }

  // Hands the whole content to `sink` from the start, piece by piece through a fixed buffer.
  // Err: the system's error description, or the sink's failure.
  Status read_all(const std::function<Status(std::string_view piece)>& sink) const;

  // Up to `out.size()` bytes from the start.
  Result<std::string_view> head(std::span<char> out) const;

  // The whole content at once, mapped from the file (pages of the file, which the system may drop
  // at any time, not memory of the launcher's own); valid while this object lives.
  // Err: the system's error description.
  Result<std::string_view> map();

  // A second handle on the same file (for the ZIP reader, which owns what it reads).
  Result<ScopedFile> reopen() const;

 private:
  explicit PackageFile(ScopedFile file) : file_(std::move(file)) {}

  ScopedFile file_;
  std::uint64_t size_ = 0;
  void* mapping_ = nullptr;
};

}  // namespace kavelo::update
