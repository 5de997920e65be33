#pragma once
// The hand-over of a verified package to the system.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "update/package_file.h"

namespace kavelo::update {

// The file name of the launcher executable inside an archive package.
inline constexpr std::string_view kLauncherArchiveEntry = "kavelo";

// Installs the package over the launcher at `target`. On Linux the package is the new launcher
// executable, or a ZIP archive holding it as kLauncherArchiveEntry; it is written to a temporary
// file beside the target, made executable and renamed over the target in one step, so the old
// launcher stays whole until the new one is complete.
// The package is read from its file piece by piece and never held whole, on Windows too, where the
// installer it carries is copied out of it (or out of the archive it is) for the system.
Status install_package(const PackageFile& package, const std::filesystem::path& target);

}  // namespace kavelo::update
