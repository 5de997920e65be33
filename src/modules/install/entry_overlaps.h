#pragma once
// Whether the entries of an archive can be written in any order: no two of them need the same path
// (the same file twice, or a file where another entry needs a folder). Only then does unpacking
// them side by side leave the same files, and fail at the same entry, as unpacking them in order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/zip_entry_names.h"
#include "zip/zip_reader.h"

namespace kavelo::modules {

// The paths that the entries met so far need, names compared the way the most forgiving file
// system compares them (ASCII letter case ignored, trailing dots and spaces of a name dropped), so
// that a clash on any platform counts. Entries can be added one at a time, as they are met.
//
// Paths are kept as 64-bit hashes of their compared form, a few bytes each, since every entry of
// an archive has one: two paths of one hash count as a clash too, which only ever sends an archive
// to the unpacking in order, whose outcome is the same.
class EntryPathClaims {
 public:
  // Records the paths that `placement` needs; false when one of them clashes with an entry met
  // before, or when the entry would be written over the module folder itself. Skipped and refused
  // entries need no path.
  bool claim(const zip::EntryPlacement& placement);

 private:
  bool holds(std::uint64_t key) const;
  void insert(std::uint64_t key);

  // An open-addressing table of keys (a path's hash with its use, a folder or a file, in the low
  // bits); 0 marks a free slot.
  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
};

// True when two of the archive's entries need one path (EntryPathClaims). Their placements are
// made one at a time and not kept.
bool entries_overlap(const zip::ZipArchive& archive);

}  // namespace kavelo::modules
