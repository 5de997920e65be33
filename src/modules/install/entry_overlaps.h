#pragma once
// Whether the entries of an archive can be written in any order: no two of them need the same path
// (the same file twice, or a file where another entry needs a folder). Only then does unpacking
// them side by side leave the same files, and fail at the same entry, as unpacking them in order.
#include <string>
#include <unordered_map>
#include <vector>

#include "zip/zip_entry_names.h"

namespace kavelo::modules {

// The paths that the entries met so far need, names compared the way the most forgiving file
// system compares them (ASCII letter case ignored, trailing dots and spaces of a name dropped), so
// that a clash on any platform counts. Entries can be added one at a time, as they are met.
class EntryPathClaims {
 public:
  // Records the paths that `placement` needs; false when one of them clashes with an entry met
  // before, or when the entry would be written over the module folder itself. Skipped and refused
  // entries need no path.
  bool claim(const zip::EntryPlacement& placement);

 private:
  enum class Use { kFolder, kFile };
  std::unordered_map<std::string, Use> uses_;
};

// True when two of the placed entries need one path (EntryPathClaims).
bool entries_overlap(const std::vector<zip::EntryPlacement>& placements);

}  // namespace kavelo::modules
