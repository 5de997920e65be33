#pragma once
// Where installed modules live. Every command that forms a module path goes through here, so the
// module-reference rule is enforced in one place before anything touches the disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

// A module reference part (an id or a version) must be one plain folder name, so that every path
// formed from it stays inside the modules root. Names of staging folders and of the lock folder
// are refused too, so that no query can take an install in progress for a version or the locks
// for a module.
bool is_plain_folder_name(std::string_view name);

// Installs unpack into a folder of this name prefix beside the module folder (version_staging.h).
inline constexpr std::string_view kStagingPrefix = ".kavelo-staging-";
bool is_staging_folder_name(std::string_view name);
// A staging name that no other folder is likely to have: the prefix, `kind` and a random number.
// Callers still make the folder so that an existing name is refused, and try again.
std::string random_staging_name(std::string_view kind = {});

// The modules' lock files live in this folder of the modules root, beside the id folders
// (module_lock.h). Refused as an id in any letter case, since some file systems ignore it.
inline constexpr std::string_view kLockFolder = ".kavelo-locks";

// The modules root, computed anew at every call from the environment.
fs::path modules_root();

// The id folder: modules root / id. Refuses an id that is not a plain folder name.
Result<fs::path> id_folder(std::string_view id);

// The module folder: modules root / id / version. Refuses a bad id or version.
Result<fs::path> module_folder(std::string_view id, std::string_view version);

inline constexpr std::string_view kEntryScript = "index.js";
inline constexpr std::string_view kTemporaryArchive = "_download.zip";

// The Windows rule for the base folder, as a pure function of the two environment variables
// (absent or not valid Unicode: std::nullopt): LOCALAPPDATA, else USERPROFILE + "\AppData\Local",
// else "\AppData\Local" at the root of the current drive.
std::string windows_base_folder(const std::optional<std::string>& local_app_data,
                                const std::optional<std::string>& user_profile);

// Joins a component onto a Windows path: one backslash, none added when the path already ends
// with one.
std::string windows_join(std::string path, std::string_view component);

// The Windows modules root for the given environment.
std::string windows_modules_root(const std::optional<std::string>& local_app_data,
                                 const std::optional<std::string>& user_profile);

// On Linux the base folder follows the data-home rule (core/system_paths.h: linux_data_home).

}  // namespace kavelo::modules
