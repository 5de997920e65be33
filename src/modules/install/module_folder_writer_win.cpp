// The module-folder writer on Windows. Win32 has no "open relative to a folder", so every folder
// below the staging folder (itself held without delete sharing for as long as it exists) is opened
// by its full (extended-length) path without following a link and then held open without delete
// sharing while the writer works: none of them can be renamed, deleted or swapped for a junction
// after it was checked, so the full paths keep leading through the folders that were checked.
#include <windows.h>

#include <optional>
#include <system_error>

#include "core/os_error.h"
#include "core/write_all.h"
#include "modules/install/extended_path.h"
#include "modules/install/module_folder_writer.h"
#include "modules/install/own_folders_win.h"
#include "modules/install/version_staging.h"
#include "modules/install/windows_file_names.h"

namespace kavelo::modules {

namespace {

// Enough for the folders of a module to stay open while their files are written; past it, all
// are closed and opened again as needed.
constexpr std::size_t kOpenFolderLimit = 64;

std::unexpected<std::string> last_error() {
  return fail(describe_last_os_error());
}

std::unexpected<std::string> os_failure(DWORD code) {
  return fail(describe_os_error(static_cast<int>(code)));
}

std::wstring joined(std::wstring path, const std::string& component) {
  path += L'\\';
  path += std::filesystem::path(std::u8string(component.begin(), component.end())).native();
  return path;
}

// The extended-length path that `components` lead to below `root`.
std::wstring full_path(const std::filesystem::path& root, std::span<const std::string> components) {
  std::wstring path = extended_path(root);
  for (const auto& component : components) path = joined(std::move(path), component);
  return path;
}

// Makes the folder `path` if it is missing and opens it, refusing a link and a file.
Result<NativeFile> enter_folder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_error();
  }
  auto folder = open_own_folder(path, 0);
  if (!folder) return fail(folder.error());
  return folder->release();
}

// Marks an open file for deletion; it goes when its last handle closes.
bool mark_for_deletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

Status refuse_windows_names(std::span<const std::string> components) {
  for (const auto& component : components) {
    if (auto problem = windows_name_problem(component)) return fail(*problem);
  }
  return {};
}

}  // namespace

std::optional<std::string> installed_kind_refusal(std::filesystem::file_type installed,
                                                  bool as_folder) {
  using std::filesystem::file_type;
  // A link where a file goes is replaced (its name deleted), as any file of that name is.
  if (as_folder && installed == file_type::symlink) {
    return describe_os_error(ERROR_CANT_RESOLVE_FILENAME);
  }
  if (as_folder && installed == file_type::regular) return describe_os_error(ERROR_DIRECTORY);
  if (!as_folder && installed == file_type::directory)
    return describe_os_error(ERROR_ACCESS_DENIED);
  return std::nullopt;
}

Result<ScopedFile> open_archive_for_reading(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(extended_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return ScopedFile(file);
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  return write_all_to_handle(file_.get(),
                             {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

Status OutputFile::close() {
  if (int error = file_.close(); error != 0) return fail(describe_os_error(error));
  return {};
}

ModuleFolderWriter::ModuleFolderWriter(const VersionStaging& staging,
                                       std::filesystem::path temporary_archive)
    : staging_(staging),
      module_folder_(staging.folder()),
      temporary_archive_(std::move(temporary_archive)) {
  ScopedFile archive(CreateFileW(extended_path(temporary_archive_).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!archive.valid()) return;
  if (auto identity = identify(archive.get())) {
    archive_device_ = identity->volume;
    archive_inode_ = identity->index;
    archive_known_ = true;
  }
}

ModuleFolderWriter::~ModuleFolderWriter() {
  close_folders();
}

void ModuleFolderWriter::close_folders() {
  for (auto& [key, handle] : folders_) CloseHandle(handle);
  folders_.clear();
  module_fd_.reset();
}

Result<NativeFile> ModuleFolderWriter::folder_fd(std::span<const std::string> components) {
  if (auto refused = refuse_windows_names(components); !refused) return fail(refused.error());
  std::string key = folder_key(components);
  if (auto known = folders_.find(key); known != folders_.end()) return known->second;
  if (folders_.size() >= kOpenFolderLimit) close_folders();

  auto root = module_folder_fd();
  if (!root || components.empty()) return root;
  // Each folder on the way is held (and found again by its key) before the next is entered.
  std::wstring path = extended_path(module_folder_);
  NativeFile current = *root;
  for (std::size_t depth = 1; depth <= components.size(); ++depth) {
    path = joined(std::move(path), components[depth - 1]);
    std::string prefix = folder_key(components.first(depth));
    if (auto known = folders_.find(prefix); known != folders_.end()) {
      current = known->second;
      continue;
    }
    if (auto free = check_installed(components.first(depth), true); !free) {
      return fail(free.error());
    }
    auto next = enter_folder(path);
    if (!next) return next;
    current = *next;
    folders_.emplace(std::move(prefix), current);
  }
  return current;
}

Result<OutputFile> ModuleFolderWriter::create_file(std::span<const std::string> components) {
  if (components.empty()) return os_failure(ERROR_DIRECTORY);
  if (auto refused = refuse_windows_names(components.last(1)); !refused) {
    return fail(refused.error());
  }
  auto parent = folder_fd(components.first(components.size() - 1));
  if (!parent) return fail(parent.error());

  if (auto free = check_installed(components, false); !free) return fail(free.error());
  std::wstring path = full_path(module_folder_, components);
  // An existing name is never opened for writing: in a staging folder it may still be a hard link
  // to the installed version. Its name goes and the file is made anew (a link of that name is
  // not followed); readers are let in, writers not.
  auto create = [&] {
    return ScopedFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  ScopedFile file = create();
  if (!file.valid() &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // DeleteFileW removes the name itself, a link as a link, and never a folder.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
    file = create();
  }
  if (!file.valid()) return last_error();
  return OutputFile(std::move(file));
}

Status ModuleFolderWriter::link_file(std::span<const std::string> components,
                                     const std::filesystem::path& source) {
  auto parent = folder_fd(components.first(components.size() - 1));
  if (!parent) return fail(parent.error());
  std::wstring path = full_path(module_folder_, components);
  std::wstring from = extended_path(source);
  if (CreateHardLinkW(path.c_str(), from.c_str(), nullptr)) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) return {};
  if (!CopyFileW(from.c_str(), path.c_str(), TRUE) && GetLastError() != ERROR_FILE_EXISTS &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_error();
  }
  return {};
}

Status ModuleFolderWriter::copy_link(std::span<const std::string> components,
                                     const std::filesystem::path& source) {
  auto parent = folder_fd(components.first(components.size() - 1));
  if (!parent) return fail(parent.error());
  std::wstring path = full_path(module_folder_, components);
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return {};  // the name is taken
  std::error_code error;
  std::filesystem::copy_symlink(source, path, error);
  if (error) return fail(describe(error));
  return {};
}

Status ModuleFolderWriter::check_installed(std::span<const std::string> components,
                                           bool as_folder) {
  const std::filesystem::path* installed = staging_.installed();
  if (installed == nullptr || components.empty()) return {};
  // The temporary archive is not part of the installed copy.
  if (components.size() == 1 && components[0] == temporary_archive_.filename().string()) return {};
  // The folders on the way were checked before, as they were entered.
  DWORD attributes = GetFileAttributesW(full_path(*installed, components).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  using std::filesystem::file_type;
  // A symbolic link or a junction: both are reparse points.
  file_type kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? file_type::symlink
                   : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? file_type::directory
                                                               : file_type::regular;
  if (auto refusal = installed_kind_refusal(kind, as_folder)) return fail(*refusal);
  return {};
}

void ModuleFolderWriter::delete_temporary_archive() {
  ScopedFile archive(CreateFileW(extended_path(temporary_archive_).c_str(),
                                 DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!archive.valid()) return;
  auto identity = identify(archive.get());
  if (!identity) return;
  bool replaced =
      archive_known_ && (identity->volume != archive_device_ || identity->index != archive_inode_);
  if (!replaced) (void)mark_for_deletion(archive.get());
}

}  // namespace kavelo::modules
