#pragma once
// The hand-over of a verified package to the system.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kavelo::update {

// The file name of the launcher executable inside an archive package.
inline constexpr std::string_view kLauncherArchiveEntry = "kavelo";

// Installs the package over the launcher at `target`. On Linux the package is the new launcher
// executable, or a ZIP archive holding it as kLauncherArchiveEntry; it is written to a temporary
// file beside the target, made executable and renamed over the target in one step, so the old
// launcher stays whole until the new one is complete.
Status install_package(std::string_view package, const std::filesystem::path& target);

}  // namespace kavelo::update
