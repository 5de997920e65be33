#pragma once
#include <filesystem>

#include "core/result.h"

namespace kavelo::modules {

// Removes a file, a link or a folder with everything in it, files first, deepest first. A link met
// anywhere (or standing at the path itself) is removed as a link; what it points to is never
// entered. Read-only files are removed like others. Stops at the first failure, answering the
// system's error description; what was removed before stays removed.
Status remove_tree(const std::filesystem::path& path);

}  // namespace kavelo::modules
