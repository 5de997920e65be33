// Bringing the installed files into a staging folder on POSIX: both trees walked side by side
// through descriptors, each name reached from its folder's descriptor without following a link,
// so a file costs one link call (which finds a name the archive wrote and leaves it).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/folder_entries_posix.h"
#include "core/os_error.h"
#include "core/scoped_file.h"
#include "core/write_all.h"
#include "modules/install/installed_files.h"
#include "modules/install/version_staging.h"

namespace kavelo::modules {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Status last_error() {
  return fail(describe_last_os_error());
}

// A copy where the file system has no hard links; a name taken meanwhile keeps what it holds.
Status copy_file(int from, int to, const char* name) {
  ScopedFile source(openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return last_error();
  ScopedFile copy(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!copy.valid()) return errno == EEXIST ? Status{} : last_error();
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = read(source.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return last_error();
    if (count == 0) break;
    if (auto written = write_all(copy.get(), {buffer, static_cast<std::size_t>(count)}); !written) {
      return written;
    }
  }
  if (int error = copy.close(); error != 0 && error != EINTR) return fail(describe_os_error(error));
  return {};
}

Status copy_link(int from, int to, const char* name) {
  std::vector<char> target(256);
  for (;;) {
    ssize_t length = readlinkat(from, name, target.data(), target.size());
    if (length < 0) return last_error();
    if (static_cast<std::size_t>(length) < target.size()) {
      target[static_cast<std::size_t>(length)] = '\0';
      break;
    }
    target.resize(target.size() * 2);
  }
  if (symlinkat(target.data(), to, name) != 0 && errno != EEXIST) return last_error();
  return {};
}

// The names in the folder `folder`: one listing costs less than a link call per name that the
// archive wrote already (all of them, on a reinstall of the same archive).
Result<std::unordered_set<std::string>> names_in(int folder) {
  std::unordered_set<std::string> names;
  int error = for_each_folder_entry(folder, [&names](std::string_view name, unsigned char) {
    names.emplace(name);
    return true;
  });
  if (error != 0) return fail(describe_os_error(error));
  return names;
}

// Fills the folder `to` from the folder `from`, then their subfolders.
Status fill(int from, int to, const std::string& skip) {
  auto taken = names_in(to);
  if (!taken) return fail(taken.error());
  std::vector<std::string> folders;
  Status result;
  int error = for_each_folder_entry(from, [&](std::string_view entry, unsigned char type) {
    std::string name(entry);
    if (name == skip) return true;
    const bool present = taken->contains(name);
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;  // gone
      type = S_ISREG(info.st_mode)   ? DT_REG
             : S_ISDIR(info.st_mode) ? DT_DIR
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    if (present && type != DT_DIR) return true;  // the archive's stays
    if (type == DT_REG) {
      if (linkat(from, name.c_str(), to, name.c_str(), 0) != 0 && errno != EEXIST)
        result = copy_file(from, to, name.c_str());
    } else if (type == DT_LNK) {
      result = copy_link(from, to, name.c_str());
    } else if (type == DT_DIR) {
      folders.push_back(std::move(name));
    }
    return static_cast<bool>(result);
  });
  if (result && error != 0) result = fail(describe_os_error(error));
  if (!result) return result;
  for (const auto& name : folders) {
    ScopedFile source(openat(from, name.c_str(), kFolderFlags));
    if (!source.valid()) continue;  // gone, or a link put in its place meanwhile: not followed
    if (!taken->contains(name) && mkdirat(to, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return last_error();
    }
    ScopedFile target(openat(to, name.c_str(), kFolderFlags));
    if (!target.valid()) return last_error();
    if (auto filled = fill(source.get(), target.get(), {}); !filled) return filled;
  }
  return {};
}

}  // namespace

Status link_missing_files(const std::filesystem::path& from, const VersionStaging& to,
                          const std::filesystem::path& skip) {
  ScopedFile source(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source.valid()) return last_error();
  auto target = to.open_folder();
  if (!target) return fail(target.error());
  return fill(source.get(), target->get(), skip.filename().string());
}

}  // namespace kavelo::modules
