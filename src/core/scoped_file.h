#pragma once
// One owned file handle: a file descriptor on POSIX, a HANDLE on Windows. It is closed when it
// goes; errors of that close are ignored (close() reports them). The platform calls live in
// scoped_file_posix.cpp and scoped_file_win.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

namespace kavelo {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;  // file descriptor
#endif

// The value that stands for no file: -1, or INVALID_HANDLE_VALUE.
inline NativeFile no_file() {
#ifdef _WIN32
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
  return -1;
#endif
}

class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(NativeFile file) : file_(file) {}
  ScopedFile(ScopedFile&& other) noexcept : file_(other.release()) {}
  ScopedFile& operator=(ScopedFile&& other) noexcept {
    if (this != &other) {
      reset();
      file_ = other.release();
    }
    return *this;
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ~ScopedFile() { reset(); }

  bool valid() const { return file_ != no_file(); }
  NativeFile get() const { return file_; }
  // Gives up ownership without closing.
  NativeFile release() { return std::exchange(file_, no_file()); }
  // Closes the file, if any, ignoring errors.
  void reset() { static_cast<void>(close()); }
  // Closes the file, if any: 0, or the system's error code of the close (a late write error).
  int close();

 private:
  NativeFile file_ = no_file();
};

// Reads up to out.size() bytes at `offset` without moving the file position; interrupted reads
// are retried. Answers the count (0 at the end of the file) or the system's error code.
std::expected<std::size_t, int> read_file_at(NativeFile file, std::uint64_t offset,
                                             std::span<std::uint8_t> out);

// The size of the open file, or the system's error code.
std::expected<std::uint64_t, int> file_size(NativeFile file);

}  // namespace kavelo
