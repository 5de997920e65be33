#pragma once
// The modules the reference service offers, read once at start from a folder laid out as
// <id>/module.json (name, version, description) beside <id>/<version>.zip archives. Every archive
// there can be downloaded; the manifest offers the version that module.json names.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavelo::refservice {

struct OfferedModule {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

class ModuleCatalog {
 public:
  // Reads the folder; a module whose offered archive is missing is left out with a warning.
  static std::expected<ModuleCatalog, std::string> load(const std::filesystem::path& folder);

  const std::vector<OfferedModule>& offered() const { return offered_; }
  // The archive of one version, when it exists. `id` and `version` must be plain names.
  std::optional<std::filesystem::path> archive(const std::string& id,
                                               const std::string& version) const;

 private:
  std::filesystem::path folder_;
  std::vector<OfferedModule> offered_;
};

// A single folder name: not empty, not "." or "..", without separators or control characters.
bool is_plain_name(const std::string& name);

}  // namespace kavelo::refservice
