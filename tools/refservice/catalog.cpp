/*
 * Builds the list of offered modules by scanning a folder once, and finds archives on request.
 * Loading uses the same archive lookup as later callers, so the name checks apply to versions read
 * from module.json too. The size and digest in the list are those found at load time, whereas
 * archive() looks at the disk on each call.
 */
#include "catalog.h"

#include <algorithm>
#include <cstdio>

#include "core/json.h"
#include "crypto.h"
#include "files.h"

namespace kavelo::refservice {

namespace fs = std::filesystem;

// Keeps a joined path inside the catalog folder: ".." and "a/b" are refused, while "1.2.0" and
// "a..b" pass.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](unsigned char c) {
    return c < 0x20 || c == '/' || c == '\\' || c == ':';
  });
}

std::expected<ModuleCatalog, std::string> ModuleCatalog::load(const fs::path& folder) {
  ModuleCatalog catalog;
  // Must be set before the loop, because archive() builds its paths from it.
  catalog.folder_ = folder;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::unexpected("cannot read modules folder " + folder.string());
  std::vector<fs::path> module_folders;
  for (const auto& entry : entries) {
    if (entry.is_directory()) module_folders.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the offered list the same from run
  // to run.
  std::sort(module_folders.begin(), module_folders.end());
  for (const auto& module_folder : module_folders) {
    auto text = read_file(module_folder / "module.json");
    // A folder without a readable module.json is skipped silently, unlike the cases below, which
    // print a warning.
    if (!text) continue;
    Json metadata = Json::parse(*text, nullptr, false);
    if (metadata.is_discarded() || !metadata.is_object()) {
      std::fprintf(stderr, "refservice: %s/module.json is not a JSON object\n",
                   module_folder.c_str());
      continue;
    }
    OfferedModule module{.id = module_folder.filename().string(),
                         .name = metadata.value("name", ""),
                         .version = metadata.value("version", ""),
                         .description = metadata.value("description", ""),
                         .sha256 = "",
                         .size_bytes = 0};
    // For folder "demo" and version "1.2.0" this finds demo/1.2.0.zip. A missing version becomes
    // an empty string, which is_plain_name refuses, so the module is not offered.
    auto archive = catalog.archive(module.id, module.version);
    auto digest = archive ? file_sha256_hex(*archive) : std::nullopt;
    if (!digest) {
      std::fprintf(stderr, "refservice: module %s has no archive %s.zip; not offered\n",
                   module.id.c_str(), module.version.c_str());
      continue;
    }
    module.sha256 = *digest;
    module.size_bytes = fs::file_size(*archive, error);
    catalog.offered_.push_back(std::move(module));
  }
  return catalog;
}

std::optional<fs::path> ModuleCatalog::archive(const std::string& id,
                                               const std::string& version) const {
  if (!is_plain_name(id) || !is_plain_name(version)) return std::nullopt;
  fs::path path = folder_ / id / (version + ".zip");
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace kavelo::refservice
