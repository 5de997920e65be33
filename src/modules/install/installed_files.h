#pragma once
// Bringing what the installed copy holds into a staging folder once the archive's entries are in
// (VersionStaging::keep_installed_files).
#include <filesystem>

#include "core/result.h"

namespace kavelo::modules {

class VersionStaging;

// Gives the staging folder `to` what the folder `from` holds under names the staging folder
// lacks: folders made, files hard-linked (copied where the file system has no hard links),
// symbolic links copied as links; a name the staging folder has already keeps what it holds, other
// kinds and `skip` are left out, and no link in `from` is followed. Everything goes in through the
// staging folder's own handle. Err: the system's error description.
Status link_missing_files(const std::filesystem::path& from, const VersionStaging& to,
                          const std::filesystem::path& skip);

}  // namespace kavelo::modules
