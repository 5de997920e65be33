// Stand-in for reading update packages that are ZIP archives, in a build without the archive
// library. Setup programs and installer databases need no archive reading.
#include "update/package.h"

namespace kavelo::update {

Result<std::optional<ArchiveFile>> find_archive_file(
    std::string_view, const std::function<bool(std::string_view name)>&) {
  return fail("archive packages: not available in this build");
}

}  // namespace kavelo::update
