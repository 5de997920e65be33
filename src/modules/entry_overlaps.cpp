/*
 * Walks each written entry's path from the top down, noting every prefix in one map as a folder or
 * a file, and stops at the first prefix that two entries cannot share.
 */
#include "modules/entry_overlaps.h"

#include <string>
#include <unordered_map>

#include "core/ascii.h"

namespace kavelo::modules {

namespace {

enum class Use { kFolder, kFile };

void append_folded(std::string& key, const std::string& component) {
  // A name of only dots and spaces folds to nothing, leaving just its slash in the key.
  std::size_t length = component.find_last_not_of(". ");
  length = length == std::string::npos ? 0 : length + 1;
  key += '/';
  for (std::size_t i = 0; i < length; ++i) key += ascii_lower(component[i]);
}

}  // namespace

bool entries_overlap(const std::vector<zip::EntryPlacement>& placements) {
  std::unordered_map<std::string, Use> uses;
  for (const auto& placement : placements) {
    if (placement.verdict != zip::EntryPlacement::Verdict::kWrite) continue;
    const auto& components = placement.components;
    // A file written over the module folder itself fails; in order, then.
    if (components.empty()) {
      if (!placement.directory) return true;
      continue;
    }
    std::string key;
    for (std::size_t i = 0; i < components.size(); ++i) {
      append_folded(key, components[i]);
      bool folder = placement.directory || i + 1 < components.size();
      auto [it, fresh] = uses.try_emplace(key, folder ? Use::kFolder : Use::kFile);
      // Only folders can share a path: a/x and a/y both use /a, but a file A followed by a/x
      // clashes at /a.
      if (!fresh && (!folder || it->second == Use::kFile)) return true;
    }
  }
  return false;
}

}  // namespace kavelo::modules
