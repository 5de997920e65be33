#include <io.h>
#include <windows.h>

#include <algorithm>

#include "core/os_error.h"
#include "core/write_all.h"

namespace kavelo {

Status write_all(int fd, std::string_view bytes) {
  // Straight to the system handle behind the C runtime's descriptor: the runtime's text mode
  // would turn every line feed into a carriage return and a line feed.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return fail(describe_os_error(ERROR_INVALID_HANDLE));
  return write_all_to_handle(handle, bytes);
}

Status write_all_to_handle(void* handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), piece, &written, nullptr)) {
      return fail(describe_last_os_error());
    }
    if (written == 0) return fail(describe_os_error(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace kavelo
