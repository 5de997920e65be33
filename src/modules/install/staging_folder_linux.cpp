// The staging folder on Linux: made and opened relative to its parent's descriptor, never through
// a link, and exchanged with the module folder by renameat2 between names in that same parent.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/os_error.h"
#include "modules/install/staging_folder.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> last_error() {
  return fail(describe_last_os_error());
}

}  // namespace

Result<std::optional<StagingFolder>> StagingFolder::make(const fs::path& model,
                                                         const std::string& name) {
  // The folders above are the user's own arrangement and are followed.
  ScopedFile parent(open(model.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return last_error();
  struct stat info {};
  if (fstatat(parent.get(), model.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return last_error();
  }
  if (mkdirat(parent.get(), name.c_str(), info.st_mode & 07777) != 0) {
    if (errno == EEXIST) return std::nullopt;
    return last_error();
  }
  ScopedFile folder(
      openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return last_error();
  return StagingFolder(model.parent_path() / name, std::move(parent), std::move(folder));
}

Result<ScopedFile> StagingFolder::duplicate() const {
  int copy = fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  return ScopedFile(copy);
}

Status StagingFolder::check() const {
  struct stat held {};
  struct stat named {};
  if (fstat(folder_.get(), &held) != 0) return last_error();
  if (fstatat(parent_.get(), path_.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return staging_folder_replaced(path_);
  }
  return {};
}

Result<bool> StagingFolder::exchange_with(const fs::path& other) {
  if (renameat2(parent_.get(), path_.filename().c_str(), parent_.get(), other.filename().c_str(),
                RENAME_EXCHANGE) != 0) {
    if (errno == EINVAL || errno == ENOSYS) return false;  // the file system cannot
    return last_error();
  }
  path_ = other;
  return true;
}

Status StagingFolder::move_to(const fs::path& to) {
  if (renameat(parent_.get(), path_.filename().c_str(), parent_.get(), to.filename().c_str()) !=
      0) {
    return last_error();
  }
  path_ = to;
  return {};
}

}  // namespace kavelo::modules
