#pragma once
// Installs of one module run one at a time across every process of the user (the launcher,
// kavelo-cli, threads of either): each holds the module's lock, a file named by the id in the lock
// folder of the modules root (module_paths.h), for its whole run, from before it touches the
// module's folders until its result. So its temporary archive and its staging folder are its own.
#include <optional>
#include <string_view>

#include "core/file_lock.h"
#include "core/result.h"

namespace kavelo::modules {

// Waits until no other install of the module runs, then holds it until the lock goes. The id must
// be a plain folder name (module_paths.h). Err: "mkdir: {}" when the lock folder cannot be made,
// "lock: {}" when the lock file cannot be opened or locked, with the system's description.
Result<FileLock> lock_module(std::string_view id);

// The same without waiting: nothing while an install of the module runs, or when the lock cannot
// be had at all.
std::optional<FileLock> try_lock_module(std::string_view id);

}  // namespace kavelo::modules
