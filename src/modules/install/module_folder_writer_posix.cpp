#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/folder_entries_posix.h"
#include "core/os_error.h"
#include "core/write_all.h"
#include "modules/install/module_folder_writer.h"
#include "modules/install/version_staging.h"

namespace kavelo::modules {

namespace {

// Enough for the folders of a module to stay open while their files are written; past it, all
// are closed and opened again as needed.
constexpr std::size_t kOpenFolderLimit = 64;

std::unexpected<std::string> last_error() {
  return fail(describe_last_os_error());
}

// Opens the folder `name` in the folder `parent`, making it first if it is missing, and refuses a
// link. Most folders exist already (the unpacking makes them before their files are written), so
// the open comes first.
Result<int> enter_folder(int parent, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return last_error();
    fd = openat(parent, name.c_str(), kFlags);
  }
  if (fd >= 0) return fd;
  int error = errno;
  // A link in the way reads "Not a directory" from the open; say what it is.
  struct stat info {};
  if (error == ENOTDIR && fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    error = ELOOP;
  }
  return fail(describe_os_error(error));
}

// Unlinks the file `name` in the folder `parent` so that a new file can take the name; a link of
// that name is refused, as links on the way to it are, and a folder stays.
Status remove_name(int parent, const char* name) {
  struct stat info {};
  if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (S_ISLNK(info.st_mode)) return fail(describe_os_error(ELOOP));
  if (S_ISDIR(info.st_mode)) return fail(describe_os_error(EISDIR));
  if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace

std::optional<std::string> installed_kind_refusal(std::filesystem::file_type installed,
                                                  bool as_folder) {
  using std::filesystem::file_type;
  if (installed == file_type::symlink) return describe_os_error(ELOOP);
  if (as_folder && installed == file_type::regular) return describe_os_error(ENOTDIR);
  if (!as_folder && installed == file_type::directory) return describe_os_error(EISDIR);
  return std::nullopt;
}

Result<ScopedFile> open_archive_for_reading(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  return ScopedFile(fd);
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  return write_all(file_.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

Status OutputFile::close() {
  if (int error = file_.close(); error != 0 && error != EINTR)
    return fail(describe_os_error(error));
  return {};
}

ModuleFolderWriter::ModuleFolderWriter(const VersionStaging& staging,
                                       std::filesystem::path temporary_archive)
    : staging_(staging),
      module_folder_(staging.folder()),
      temporary_archive_(std::move(temporary_archive)) {
  struct stat info {};
  if (lstat(temporary_archive_.c_str(), &info) == 0) {
    archive_device_ = info.st_dev;
    archive_inode_ = info.st_ino;
    archive_known_ = true;
  }
}

ModuleFolderWriter::~ModuleFolderWriter() {
  close_folders();
}

void ModuleFolderWriter::close_folders() {
  for (auto& [key, fd] : folders_) ::close(fd);
  folders_.clear();
}

Result<int> ModuleFolderWriter::folder_fd(std::span<const std::string> components) {
  if (components.empty()) return module_folder_fd();
  std::string key = folder_key(components);
  if (auto known = folders_.find(key); known != folders_.end()) return known->second;
  if (folders_.size() >= kOpenFolderLimit) close_folders();

  auto root = module_folder_fd();
  if (!root) return root;
  // The way starts at the deepest folder above that is open already; every folder entered on it
  // stays open too, for its other subfolders.
  std::size_t depth = components.size() - 1;
  std::vector<std::size_t> ends;  // where the key of each depth ends
  for (std::size_t at = 0; ends.size() < components.size(); ++at) {
    if (key[at] == '/') ends.push_back(at + 1);
  }
  int current = *root;
  for (; depth > 0; --depth) {
    if (auto known = folders_.find(std::string_view(key).substr(0, ends[depth - 1]));
        known != folders_.end()) {
      current = known->second;
      break;
    }
  }
  for (; depth < components.size(); ++depth) {
    if (auto free = check_installed(components.first(depth + 1), true); !free) {
      return fail(free.error());
    }
    auto next = enter_folder(current, components[depth]);
    if (!next) return next;
    current = *next;
    folders_.emplace(key.substr(0, ends[depth]), current);
  }
  return current;
}

Result<OutputFile> ModuleFolderWriter::create_file(std::span<const std::string> components) {
  if (components.empty()) return fail(describe_os_error(EISDIR));
  auto parent = folder_fd(components.first(components.size() - 1));
  if (!parent) return fail(parent.error());
  if (auto free = check_installed(components, false); !free) return fail(free.error());
  const char* name = components.back().c_str();
  // An existing name is never opened: in a staging folder it may still be a hard link to the
  // installed version, and whether it is can change between any check and the write. Its name
  // goes, and the file is made anew, exclusively, so that content lands only in a file this call
  // made.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(*parent, name, kFlags, 0666);
  if (fd < 0 && errno == EEXIST) {
    if (auto removed = remove_name(*parent, name); !removed) return fail(removed.error());
    fd = openat(*parent, name, kFlags, 0666);
  }
  if (fd < 0) return last_error();
  return OutputFile(ScopedFile(fd));
}

Status ModuleFolderWriter::check_installed(std::span<const std::string> components,
                                           bool as_folder) {
  const std::filesystem::path* installed = staging_.installed();
  if (installed == nullptr || components.empty()) return {};
  // The temporary archive is not part of the installed copy.
  if (components.size() == 1 && components[0] == temporary_archive_.filename().string()) return {};
  if (!installed_fd_.valid()) {
    installed_fd_ = ScopedFile(open(installed->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!installed_fd_.valid()) return {};  // gone: nothing stands in the way
  }
  // The folders on the way were checked before, as they were entered.
  if (!as_folder) return check_installed_file(components);
  std::string relative = folder_key(components);
  relative.pop_back();
  struct stat info {};
  if (fstatat(installed_fd_.get(), relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  using std::filesystem::file_type;
  file_type kind = S_ISLNK(info.st_mode)   ? file_type::symlink
                   : S_ISDIR(info.st_mode) ? file_type::directory
                   : S_ISREG(info.st_mode) ? file_type::regular
                                           : file_type::unknown;
  if (auto refusal = installed_kind_refusal(kind, as_folder)) return fail(*refusal);
  return {};
}

// A file entry is refused only where the installed copy holds a folder or a link of its name: one
// listing of the installed folder per folder written costs less than a call per file.
Status ModuleFolderWriter::check_installed_file(std::span<const std::string> components) {
  std::string key = folder_key(components.first(components.size() - 1));
  auto known = installed_obstacles_.find(key);
  if (known == installed_obstacles_.end()) {
    std::vector<std::pair<std::string, std::filesystem::file_type>> obstacles;
    std::string relative = key.empty() ? "." : key;
    ScopedFile folder(
        openat(installed_fd_.get(), relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
      (void)for_each_folder_entry(folder.get(), [&](std::string_view name, unsigned char type) {
        if (type == DT_UNKNOWN) {
          struct stat info {};
          std::string own(name);
          if (fstatat(folder.get(), own.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
          type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR || type == DT_LNK) {
          obstacles.emplace_back(name, type == DT_DIR ? std::filesystem::file_type::directory
                                                      : std::filesystem::file_type::symlink);
        }
        return true;
      });
    }
    known = installed_obstacles_.emplace(std::move(key), std::move(obstacles)).first;
  }
  for (const auto& [name, kind] : known->second) {
    if (name != components.back()) continue;
    if (auto refusal = installed_kind_refusal(kind, false)) return fail(*refusal);
  }
  return {};
}

void ModuleFolderWriter::delete_temporary_archive() {
  struct stat info {};
  if (lstat(temporary_archive_.c_str(), &info) != 0) return;
  bool replaced =
      archive_known_ && (info.st_dev != archive_device_ || info.st_ino != archive_inode_);
  if (!replaced) (void)unlink(temporary_archive_.c_str());
}

}  // namespace kavelo::modules
