#include "modules/module_queries.h"

#include <system_error>

#include "core/path_text.h"
#include "modules/install/staging_cleanup.h"
#include "modules/install/tree_removal.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

namespace {

// The test follows links: a linked folder or entry script counts like a real one. A path that is
// not a folder holds no entry script, as the path through it does not resolve.
bool holds_entry_script(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / kEntryScript, error);
}

}  // namespace

Result<bool> is_installed(std::string_view id, std::string_view version) {
  auto folder = module_folder(id, version);
  if (!folder) return fail(folder.error());
  return holds_entry_script(*folder);
}

Result<std::vector<std::string>> installed_versions(std::string_view id) {
  auto folder = id_folder(id);
  if (!folder) return fail(folder.error());
  std::vector<std::string> versions;
  std::error_code error;
  fs::directory_iterator it(*folder, error);
  if (error) return versions;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    auto name = path_utf8(path.filename());
    if (!name || is_staging_folder_name(*name)) continue;  // staging: an install in progress
    if (holds_entry_script(path)) versions.push_back(std::move(*name));
  }
  return versions;
}

Result<std::string> module_path(std::string_view id, std::string_view version) {
  auto folder = module_folder(id, version);
  if (!folder) return fail(folder.error());
  std::error_code error;
  fs::path absolute = fs::absolute(*folder, error);
  if (error) absolute = *folder;
  return lossy_path_utf8(absolute);
}

Status uninstall_module(std::string_view id, std::string_view version) {
  auto folder = module_folder(id, version);
  if (!folder) return fail(folder.error());
  remove_abandoned_staging();
  std::error_code error;
  (void)fs::status(*folder, error);
  if (error) return {};  // nothing there (or unreachable): nothing to remove
  if (auto removed = remove_tree(*folder); !removed) return fail("rm: " + removed.error());
  return {};
}

}  // namespace kavelo::modules
