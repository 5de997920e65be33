/*
 * Opens a folder and judges it by its handle: the open stops at a link instead of following it,
 * and the attributes are then read from what is held. Volume and index together tell whether two
 * handles lead to the same file.
 */
#include "modules/install/own_folders_win.h"

#include "core/os_error.h"

namespace kavelo::modules {

std::optional<FileIdentity> identify(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  // Widened before the shift, or the high half would be lost: high 1 and low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                      info.dwFileAttributes};
}

bool name_is_link(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing name would pass
  // for a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Result<ScopedFile> open_own_folder(const std::wstring& path, DWORD access) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  ScopedFile folder(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!folder.valid()) return fail(describe_last_os_error());
  auto identity = identify(folder.get());
  if (!identity) return fail(describe_last_os_error());
  // Once held, the folder cannot be swapped any more; the checks below hold for as long.
  if ((identity->attributes & FILE_ATTRIBUTE_REPARSE_POINT) || name_is_link(path)) {
    return fail(describe_os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  if (!(identity->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(describe_os_error(ERROR_DIRECTORY));
  }
  return folder;
}

}  // namespace kavelo::modules
