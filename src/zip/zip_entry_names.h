#pragma once
// Where an archive entry may go inside the module folder. Entry names are read the way a Windows
// path is read, on every platform: both "/" and "\" separate components, a leading separator is a
// root, and a leading letter with a colon is a drive.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo::zip {

struct EntryPlacement {
  enum class Verdict {
    kWrite,      // `components` say where the entry goes
    kSkip,       // the name is not enclosed in the module folder: the entry is passed over
    kParentDir,  // a ".." component remains: the install is refused
  };
  Verdict verdict = Verdict::kSkip;
  // The plain names leading to the entry, "." components left out. Empty for the module folder
  // itself.
  std::vector<std::string> components;
  // The name ends with a separator.
  bool directory = false;
};

// Judges one entry name. Skipped: a name holding NUL, a name with a root or a drive or share
// prefix, and a name that climbs above the module folder at any point (".." counted against the
// plain names before it). A name that climbs and comes back ("a/../b") keeps its ".." and is
// refused, so that nothing relies on how a file system resolves it.
EntryPlacement place_entry(std::string_view name);

// The module folder joined with the components, and whether it still begins with the module
// folder when the two are compared component by component.
std::filesystem::path entry_target(const std::filesystem::path& module_folder,
                                   const std::vector<std::string>& components);
bool lies_within(const std::filesystem::path& target, const std::filesystem::path& folder);

// Whether joining the components to any folder can only append them, so that the target lies
// within the folder without being formed: no component can name a drive or a root there (after
// the split at separators, only a ':' could). Otherwise entry_target and lies_within decide.
bool joins_plainly(const std::vector<std::string>& components);

// A path written between double quotes, with backslashes and double quotes escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace kavelo::zip
