#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "core/os_error.h"
#include "core/scoped_file.h"
#include "core/write_all.h"
#include "update/handover.h"
#include "update/package.h"

namespace kavelo::update {
namespace {

using ContentWriter = std::function<Status(int fd)>;

// Writes the new launcher carried by the package into `fd`: the package itself when it is an
// executable, else the executable inside a ZIP package.
Status write_launcher(const PackageFile& package, int fd) {
  auto to_file = [fd](std::string_view piece) -> Status {
    if (auto written = write_all(fd, piece); !written) return fail("write: " + written.error());
    return {};
  };
  char first[8];
  auto head = package.head(first);
  if (!head) return fail("read: " + head.error());
  switch (package_kind(*head)) {
    case PackageKind::kElfExecutable:
      return package.read_all(to_file);
    case PackageKind::kZipArchive: {
      auto handle = package.reopen();
      if (!handle) return fail("read: " + handle.error());
      auto archive = zip::ZipArchive::open(std::move(*handle));
      if (!archive) return fail("archive: " + archive.error());
      bool checked = false;
      auto found = stream_archive_file(
          **archive, [](std::string_view name) { return name == kLauncherArchiveEntry; },
          [&](std::string_view piece) -> Status {
            // The executable's signature is in its first bytes, which come in the first piece.
            if (!checked && package_kind(piece) != PackageKind::kElfExecutable) {
              return fail("the archive's " + std::string(kLauncherArchiveEntry) +
                          " is not an executable");
            }
            checked = true;
            return to_file(piece);
          });
      if (!found) return fail(found.error());
      if (!*found) return fail("the archive holds no " + std::string(kLauncherArchiveEntry));
      if (!checked) {
        return fail("the archive's " + std::string(kLauncherArchiveEntry) +
                    " is not an executable");
      }
      return {};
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

// Writes an executable file with `write_contents` that takes the place of `target` in one rename.
Status replace_file(const std::filesystem::path& target, const ContentWriter& write_contents) {
  std::filesystem::path folder = target.parent_path();
  std::string temporary = (folder / ".kavelo-update-XXXXXX").string();
  ScopedFile file(::mkstemp(temporary.data()));
  if (!file.valid()) return fail("create in " + folder.string() + ": " + describe_last_os_error());

  Status written = write_contents(file.get());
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

Status install_package(const PackageFile& package, const std::filesystem::path& target) {
  // A link to the launcher is followed, so the launcher itself is replaced, not the link.
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(target, error);
  return replace_file(error ? target : resolved,
                      [&](int fd) { return write_launcher(package, fd); });
}

}  // namespace kavelo::update
