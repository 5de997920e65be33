#include <windows.h>

#include "core/file_lock.h"
#include "core/os_error.h"

namespace kavelo {

Result<std::optional<FileLock>> FileLock::lock(const std::filesystem::path& path, bool wait) {
  // Not inherited by programs the launcher starts (no inheritable security attributes), and not
  // deletable while open, so that no later holder can lock a new file of the same name.
  ScopedFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(describe_last_os_error());
  // The first byte stands for the whole file: every holder locks the same one.
  OVERLAPPED where{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(file.get(), flags, 0, 1, 0, &where)) {
    return std::optional<FileLock>(FileLock(std::move(file)));
  }
  const DWORD error = GetLastError();
  if (!wait && error == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
  return fail(describe_os_error(static_cast<int>(error)));
}

// Unlocked before the handle closes: the system releases the lock of a closed handle only when it
// gets round to it, and a waiting process should not wait for that.
void FileLock::release() {
  if (!file_.valid()) return;
  OVERLAPPED where{};
  UnlockFileEx(file_.get(), 0, 1, 0, &where);
  file_.reset();
}

}  // namespace kavelo
