#include "modules/install/entry_overlaps.h"

#include <algorithm>

#include "core/ascii.h"

namespace kavelo::modules {

namespace {

void append_folded(std::string& key, const std::string& component) {
  std::size_t length = component.find_last_not_of(". ");
  length = length == std::string::npos ? 0 : length + 1;
  key += '/';
  for (std::size_t i = 0; i < length; ++i) key += ascii_lower(component[i]);
}

}  // namespace

bool EntryPathClaims::claim(const zip::EntryPlacement& placement) {
  if (placement.verdict != zip::EntryPlacement::Verdict::kWrite) return true;
  const auto& components = placement.components;
  // A file written over the module folder itself fails; in order, then.
  if (components.empty()) return placement.directory;
  std::string key;
  for (std::size_t i = 0; i < components.size(); ++i) {
    append_folded(key, components[i]);
    bool folder = placement.directory || i + 1 < components.size();
    auto [it, fresh] = uses_.try_emplace(key, folder ? Use::kFolder : Use::kFile);
    if (!fresh && (!folder || it->second == Use::kFile)) return false;
  }
  return true;
}

bool entries_overlap(const std::vector<zip::EntryPlacement>& placements) {
  EntryPathClaims claims;
  return !std::ranges::all_of(placements,
                              [&](const auto& placement) { return claims.claim(placement); });
}

}  // namespace kavelo::modules
