#pragma once
// Whether the entries of an archive can be written in any order: no two of them need the same path
// (the same file twice, or a file where another entry needs a folder). Only then does unpacking
// them side by side leave the same files, and fail at the same entry, as unpacking them in order.
#include <vector>

#include "zip/zip_entry_names.h"

namespace kavelo::modules {

// True when two of the placed entries need one path, names compared the way the most forgiving
// file system compares them (ASCII letter case ignored, trailing dots and spaces of a name
// dropped), so that a clash on any platform counts. Skipped and refused entries need no path.
bool entries_overlap(const std::vector<zip::EntryPlacement>& placements);

}  // namespace kavelo::modules
