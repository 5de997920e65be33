#pragma once
// Staging folders (version_staging.h) that an install ended by force left behind: they may hold
// gigabytes, so every install of any module and every uninstall clears them away. A staging folder
// whose install still runs, in this process or another, is never touched: its module's lock is
// held (module_lock.h), and a module whose lock is held is passed over.
#include <filesystem>
#include <optional>
#include <string_view>

namespace kavelo::modules {

// Removes every staging folder directly inside `folder`. Best effort: a folder that cannot be
// removed now is tried again next time. The caller makes sure that no install uses them.
void remove_staging_folders(const std::filesystem::path& folder);

// Removes the staging folders of every module whose lock can be had without waiting. `own_id`,
// the module whose lock the caller holds itself, is cleared without asking for its lock.
void remove_abandoned_staging(std::optional<std::string_view> own_id = std::nullopt);

}  // namespace kavelo::modules
