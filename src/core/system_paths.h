#pragma once
// Facts of the system the launcher runs on, found in one place: the running executable, the local
// data folder, the runtime folder and the temporary folder. The platform calls live in
// system_paths_linux.cpp and system_paths_win.cpp; the rules that turn environment values into
// folders are portable functions (system_paths.cpp), tested on every platform.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace kavelo {

// The running program's own executable file. Err: "the running executable: " and the system's
// description.
Result<std::filesystem::path> running_executable();

// The user's local data folder ($XDG_DATA_HOME or ~/.local/share on Linux, the LocalAppData known
// folder on Windows); none when the system names no absolute folder.
std::optional<std::filesystem::path> local_data_folder();

// The user's temporary folder; empty when the system names none.
std::filesystem::path temporary_folder();

// The user's folder for what running programs share on this machine (sockets, locks):
// $XDG_RUNTIME_DIR on Linux (see linux_runtime_folder), the local data folder on Windows.
std::filesystem::path runtime_folder();

// The Linux data-home rule: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::filesystem::path linux_data_home(const std::optional<std::string>& xdg_data_home,
                                      const std::optional<std::string>& home);

// The Linux runtime-folder rule, as the toolkit follows it: $XDG_RUNTIME_DIR when it is an
// absolute path, else the user's cache folder ($XDG_CACHE_HOME when absolute, else $HOME/.cache).
std::filesystem::path linux_runtime_folder(const std::optional<std::string>& xdg_runtime_dir,
                                           const std::optional<std::string>& xdg_cache_home,
                                           const std::optional<std::string>& home);

// The POSIX temporary-folder rule: $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path posix_temporary_folder(const std::optional<std::string>& tmpdir);

}  // namespace kavelo
