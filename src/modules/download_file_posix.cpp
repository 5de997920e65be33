#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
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
  while (!bytes.empty()) {
    ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(describe_last_os_error());
    }
    if (written == 0) return fail(describe_os_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status DownloadFile::close() {
  int fd = static_cast<int>(handle_);
  handle_ = kClosed;
  if (::close(fd) != 0 && errno != EINTR) return fail(describe_last_os_error());
  return {};
}

}  // namespace kavelo::modules
