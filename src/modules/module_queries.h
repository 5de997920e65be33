#pragma once
// The module-store commands that look at or remove installed modules without downloading.
// A module version counts as installed exactly when its entry script is a regular file.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavelo::modules {

Result<bool> is_installed(std::string_view id, std::string_view version);

// Names of the installed versions, in the order the folder listing yields them.
Result<std::vector<std::string>> installed_versions(std::string_view id);

// The module folder's absolute path, whether or not anything exists there.
Result<std::string> module_path(std::string_view id, std::string_view version);

// Removes the module folder and everything in it; links are removed as links, never followed.
// Staging folders that installs ended by force left behind, of any module whose install is not
// running, go too (staging_cleanup.h).
Status uninstall_module(std::string_view id, std::string_view version);

}  // namespace kavelo::modules
