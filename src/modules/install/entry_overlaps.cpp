#include "modules/install/entry_overlaps.h"

#include <algorithm>
#include <string>

#include "core/ascii.h"

namespace kavelo::modules {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kUsed = 2;  // set in every key, so that no key is 0
constexpr std::uint64_t kFile = 1;

// Adds one component, as it is compared, to the hash of the path before it.
std::uint64_t add_folded(std::uint64_t hash, const std::string& component) {
  std::size_t length = component.find_last_not_of(". ");
  length = length == std::string::npos ? 0 : length + 1;
  hash = (hash ^ '/') * kFnvPrime;
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(ascii_lower(component[i]))) * kFnvPrime;
  }
  return hash;
}

// Spreads the hash's bits over the whole word, for the table's slots.
std::uint64_t mixed(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

std::uint64_t key_of(std::uint64_t hash, bool file) {
  return (hash & ~std::uint64_t{3}) | kUsed | (file ? kFile : 0);
}

}  // namespace

bool EntryPathClaims::holds(std::uint64_t key) const {
  if (slots_.empty()) return false;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t at = (key >> 2) & mask;; at = (at + 1) & mask) {
    if (slots_[at] == key) return true;
    if (slots_[at] == 0) return false;
  }
}

void EntryPathClaims::insert(std::uint64_t key) {
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), 0);
    used_ = 0;
    for (std::uint64_t kept : old) {
      if (kept != 0) insert(kept);
    }
  }
  std::size_t mask = slots_.size() - 1;
  std::size_t at = (key >> 2) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = key;
  ++used_;
}

bool EntryPathClaims::claim(const zip::EntryPlacement& placement) {
  if (placement.verdict != zip::EntryPlacement::Verdict::kWrite) return true;
  const auto& components = placement.components;
  // A file written over the module folder itself fails; in order, then.
  if (components.empty()) return placement.directory;
  std::uint64_t hash = kFnvOffset;
  for (std::size_t i = 0; i < components.size(); ++i) {
    hash = add_folded(hash, components[i]);
    std::uint64_t spread = mixed(hash);
    bool folder = placement.directory || i + 1 < components.size();
    bool as_folder = holds(key_of(spread, false));
    bool as_file = holds(key_of(spread, true));
    // Folders may be shared; a file may not, nor a folder where a file stands.
    if (as_file || (as_folder && !folder)) return false;
    if (!as_folder) insert(key_of(spread, !folder));
  }
  return true;
}

bool entries_overlap(const zip::ZipArchive& archive) {
  EntryPathClaims claims;
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    if (!claims.claim(zip::place_entry(archive.entry_name(index)))) return true;
  }
  return false;
}

}  // namespace kavelo::modules
