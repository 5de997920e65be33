/*
 * Closes, reads and measures descriptors with plain system calls, handing back errno as the error
 * value.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/scoped_file.h"

namespace kavelo {

int ScopedFile::close() {
  if (!valid()) return 0;
  // The descriptor is given up before the close, so even after a failure the destructor cannot
  // close a number that may since belong to another file.
  return ::close(release()) == 0 ? 0 : errno;
}

std::expected<std::size_t, int> read_file_at(NativeFile file, std::uint64_t offset,
                                             std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t got = ::pread(file, out.data(), out.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::uint64_t, int> file_size(NativeFile file) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace kavelo
