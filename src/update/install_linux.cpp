#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/os_error.h"
#include "core/scoped_file.h"
#include "core/write_all.h"
#include "update/install.h"
#include "update/package.h"

namespace kavelo::update {
namespace {

// The new launcher executable carried by the package.
Result<std::string> launcher_from_package(std::string_view package) {
  switch (package_kind(package)) {
    case PackageKind::kElfExecutable:
      return std::string(package);
    case PackageKind::kZipArchive: {
      auto file = find_archive_file(
          package, [](std::string_view name) { return name == kLauncherArchiveEntry; });
      if (!file) return fail(file.error());
      if (!*file) return fail("the archive holds no " + std::string(kLauncherArchiveEntry));
      if (package_kind((*file)->contents) != PackageKind::kElfExecutable) {
        return fail("the archive's " + std::string(kLauncherArchiveEntry) +
                    " is not an executable");
      }
      return std::move((*file)->contents);
    }
    default:
      return fail("unrecognised package kind");
  }
}

void sync_folder(const std::filesystem::path& folder) {
  ScopedFile handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid()) return;
  ::fsync(handle.get());
}

// Writes `contents` as an executable file that takes the place of `target` in one rename.
Status replace_file(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path folder = target.parent_path();
  std::string temporary = (folder / ".kavelo-update-XXXXXX").string();
  ScopedFile file(::mkstemp(temporary.data()));
  if (!file.valid()) return fail("create in " + folder.string() + ": " + describe_last_os_error());

  Status written = write_all(file.get(), contents);
  if (!written) written = fail("write: " + written.error());
  if (written && ::fchmod(file.get(), 0755) != 0) {
    written = fail("chmod: " + describe_last_os_error());
  }
  if (written && ::fsync(file.get()) != 0) written = fail("sync: " + describe_last_os_error());
  if (int error = file.close(); error != 0 && written) {
    written = fail("close: " + describe_os_error(error));
  }
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = fail("rename over " + target.string() + ": " + describe_last_os_error());
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  sync_folder(folder);
  return {};
}

}  // namespace

Status install_package(std::string_view package, const std::filesystem::path& target) {
  auto launcher = launcher_from_package(package);
  if (!launcher) return fail(launcher.error());
  // A link to the launcher is followed, so the launcher itself is replaced, not the link.
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(target, error);
  return replace_file(error ? target : resolved, *launcher);
}

}  // namespace kavelo::update
