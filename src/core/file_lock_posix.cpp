#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/file_lock.h"
#include "core/os_error.h"

namespace kavelo {

Result<std::optional<FileLock>> FileLock::lock(const std::filesystem::path& path, bool wait) {
  ScopedFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file.valid()) return fail(describe_last_os_error());
  for (;;) {
    if (::flock(file.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
      return std::optional<FileLock>(FileLock(std::move(file)));
    }
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return fail(describe_last_os_error());
  }
}

// Closing the file releases the lock; the lock belongs to this open file only.
void FileLock::release() {
  file_.reset();
}

}  // namespace kavelo
