#pragma once
#include <atomic>
#include <filesystem>

#include "core/result.h"

namespace kavelo::modules {

// Removes a file, a link or a folder with everything in it, files first, deepest first. A link met
// anywhere (or standing at the path itself) is removed as a link; what it points to is never
// entered. Read-only files are removed like others. Stops at the first failure, answering the
// system's error description; what was removed before stays removed.
Status remove_tree(const std::filesystem::path& path);

// Removes a tree whose removal is best effort (a replaced copy of a version, another version, a
// staging folder) as remove_tree does, links as links, with many removals under way at once:
// where the file system frees each file's blocks as it goes (discarding them on the device), one
// file after another costs a round trip to the disk each. A failure is passed over; the folders
// that still hold something stay. Once `stop` is set, the removal ends between files and leaves
// the rest where it is.
void discard_tree(const std::filesystem::path& path, const std::atomic<bool>* stop = nullptr);

}  // namespace kavelo::modules
