#include <fcntl.h>

#include <cerrno>

#include "core/os_error.h"
#include "core/write_all.h"
#include "modules/install/download_file.h"

namespace kavelo::modules {

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(describe_last_os_error());
  return DownloadFile(ScopedFile(fd));
}

Status DownloadFile::write(std::string_view bytes) {
  return write_all(file_.get(), bytes);
}

Status DownloadFile::close() {
  if (int error = file_.close(); error != 0 && error != EINTR)
    return fail(describe_os_error(error));
  return {};
}

}  // namespace kavelo::modules
