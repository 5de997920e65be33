// Removing a module tree on Windows with the system's own calls, so that a link (a symbolic link
// or a junction, both reparse points) is removed as a link and never entered, and read-only
// entries go like others.
#include <windows.h>

#include <string>

#include "core/os_error.h"
#include "modules/install/extended_path.h"
#include "modules/install/tree_removal.h"
#include "modules/install/tree_removal_win.h"

namespace kavelo::modules {

namespace {

Status last_error() {
  return fail(describe_last_os_error());
}

// An entry that another removal took first (another process clearing the same leftovers) is gone
// as it should be: not a failure.
Status unless_gone() {
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return fail(describe_os_error(static_cast<int>(error)));
}

// A read-only entry cannot be deleted until the attribute is gone.
void clear_read_only(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
}

// A link (a reparse point) is opened as itself, never through to its target, and marked for
// deletion: the link goes, and what it points to is not touched.
Status remove_link(const std::wstring& path) {
  HANDLE link = CreateFileW(
      path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (link == INVALID_HANDLE_VALUE) return unless_gone();
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool marked =
      SetFileInformationByHandle(link, FileDispositionInfo, &disposition, sizeof disposition);
  const DWORD error = GetLastError();
  CloseHandle(link);
  if (!marked) return fail(describe_os_error(static_cast<int>(error)));
  return {};
}

Status remove_entry(const std::wstring& path, DWORD attributes, const std::atomic<bool>* stop);

Status stopped() {
  return fail(std::string("the removal was stopped"));
}

Status remove_folder_contents(const std::wstring& folder, const std::atomic<bool>* stop) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return unless_gone();
  Status result;
  do {
    std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      result = stopped();
      break;
    }
    result = remove_entry(folder + L"\\" + entry.cFileName, entry.dwFileAttributes, stop);
  } while (result && FindNextFileW(search, &entry));
  if (result && GetLastError() != ERROR_NO_MORE_FILES) result = last_error();
  FindClose(search);
  return result;
}

Status remove_entry(const std::wstring& path, DWORD attributes, const std::atomic<bool>* stop) {
  clear_read_only(path, attributes);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return remove_link(path);
  const bool is_folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (is_folder) {
    if (auto emptied = remove_folder_contents(path, stop); !emptied) return emptied;
  }
  const bool removed = is_folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed) return unless_gone();
  return {};
}

}  // namespace

Status remove_tree_until(const std::filesystem::path& path, const std::atomic<bool>* stop) {
  std::wstring target = extended_path(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return fail(describe_os_error(static_cast<int>(error)));
  }
  return remove_entry(target, attributes, stop);
}

Status remove_tree(const std::filesystem::path& path) {
  return remove_tree_until(path, nullptr);
}

}  // namespace kavelo::modules
