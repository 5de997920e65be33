#include <windows.h>

#include <algorithm>

#include "core/os_error.h"
#include "modules/install/download_file.h"

namespace kavelo::modules {

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path) {
  // Read, write and delete sharing: the unpacking opens the archive again, and a removal of the
  // module folder is not blocked by a download in progress.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(describe_last_os_error());
  return DownloadFile(ScopedFile(handle));
}

Status DownloadFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes.data(), piece, &written, nullptr)) {
      return fail(describe_last_os_error());
    }
    if (written == 0) return fail(describe_os_error(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

Status DownloadFile::close() {
  if (int error = file_.close(); error != 0) return fail(describe_os_error(error));
  return {};
}

}  // namespace kavelo::modules
