#pragma once
// A lock on a file that every process of the user honours, and two holders in one process too:
// flock on POSIX, LockFileEx on Windows. The lock goes with its holder: when the object goes, when
// the process ends, and on POSIX when the process replaces itself through exec (the file is closed
// on exec, so neither a restarted program nor a program it starts keeps it). The file stays
// behind, so that a process waiting for the lock and one that comes later lock the same file.
// The platform calls live in file_lock_posix.cpp and file_lock_win.cpp.
#include <filesystem>
#include <optional>

#include "core/result.h"
#include "core/scoped_file.h"

namespace kavelo {

class FileLock {
 public:
  // Opens the file (creating it, not its folder) and waits until the lock is had.
  // Err: the system's description.
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // The same without waiting: nothing while another holder has the lock.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  explicit FileLock(ScopedFile file) : file_(std::move(file)) {}
  // Opens and locks; nothing when `wait` is false and the lock is held elsewhere.
  static Result<std::optional<FileLock>> lock(const std::filesystem::path& path, bool wait);
  void release();

  ScopedFile file_;
};

}  // namespace kavelo
