/*
 * Implements the download's file on a POSIX descriptor, owned by one object from create until
 * close or destruction.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "core/write_all.h"
#include "modules/download_file.h"

namespace kavelo::modules {

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(describe_last_os_error());
  return DownloadFile(fd);
}

DownloadFile::~DownloadFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

Status DownloadFile::write(std::string_view bytes) {
  return write_all(static_cast<int>(handle_), bytes);
}

Status DownloadFile::close() {
  int fd = static_cast<int>(handle_);
  // Cleared first, so the destructor can't close the number again after another open has reused
  // it.
  handle_ = kClosed;
  // An interrupted close is counted as done, not retried.
  if (::close(fd) != 0 && errno != EINTR) return fail(describe_last_os_error());
  return {};
}

}  // namespace kavelo::modules
