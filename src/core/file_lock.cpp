#include "core/file_lock.h"

namespace kavelo {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto locked = lock(path, true);
  if (!locked) return fail(locked.error());
  return std::move(**locked);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  return lock(path, false);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

}  // namespace kavelo
