#include "core/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace kavelo {

Status write_all(int fd, std::string_view bytes) {
  // `bytes` shrinks by what each write took, so the next one resumes there; empty input succeeds
  // without a write.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(describe_last_os_error());
    // A write of zero bytes sets no errno, so the code is supplied here.
    if (written == 0) return fail(describe_os_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace kavelo
