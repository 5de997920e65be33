// The staging folder on Windows. Win32 has no "open relative to a folder", so the folder is held
// from the moment it is made, as itself and without delete sharing: while it is held no one can
// rename it, remove it or put a link in its place, so its path keeps leading to it. It is renamed
// through that handle, too. Windows has no exchange of two folders; exchange_folders takes its
// three renames.
#include <cstring>
#include <vector>

#include "core/os_error.h"
#include "modules/install/extended_path.h"
#include "modules/install/own_folders_win.h"
#include "modules/install/staging_folder.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

Result<std::optional<StagingFolder>> StagingFolder::make(const fs::path& model,
                                                         const std::string& name) {
  fs::path path = model.parent_path() / fs::path(std::u8string(name.begin(), name.end()));
  std::wstring wide = extended_path(path);
  if (!CreateDirectoryW(wide.c_str(), nullptr)) {
    if (GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    return fail(describe_last_os_error());
  }
  // DELETE: the folder is renamed through this handle.
  auto folder = open_own_folder(wide, DELETE);
  if (!folder) return fail(folder.error());
  return StagingFolder(std::move(path), ScopedFile(), std::move(*folder));
}

Result<ScopedFile> StagingFolder::duplicate() const {
  HANDLE process = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, folder_.get(), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return fail(describe_last_os_error());
  }
  return ScopedFile(copy);
}

Status StagingFolder::check() const {
  std::wstring wide = extended_path(path_);
  auto held = identify(folder_.get());
  if (!held) return fail(describe_last_os_error());
  ScopedFile named(CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  auto found = named.valid() ? identify(named.get()) : std::nullopt;
  if (!found || name_is_link(wide) || found->volume != held->volume ||
      found->index != held->index) {
    return staging_folder_replaced(path_);
  }
  return {};
}

Result<bool> StagingFolder::exchange_with(const fs::path&) {
  return false;
}

Status StagingFolder::move_to(const fs::path& to) {
  std::wstring target = extended_path(to);
  // The name with its terminating NUL, which the system's path conversion reads up to.
  const std::size_t name_bytes = (target.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.c_str(), name_bytes);
  if (!SetFileInformationByHandle(folder_.get(), FileRenameInfo, rename,
                                  static_cast<DWORD>(buffer.size()))) {
    return fail(describe_last_os_error());
  }
  path_ = to;
  return {};
}

}  // namespace kavelo::modules
