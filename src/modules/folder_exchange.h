#pragma once
#include <filesystem>

#include "core/result.h"

namespace kavelo::modules {

// Swaps two folders of one file system: afterwards `target` holds what `incoming` held and the
// other way round. Where the system can, this is one step, so `target` is never missing;
// elsewhere it is missing for a moment, and the names used on the way are formed from `incoming`
// only. Err: the system's error description.
Status exchange_folders(const std::filesystem::path& target, const std::filesystem::path& incoming);

// The platform's exchange in one step: true when done, false when the system or file system
// offers none. Err: the system's error description.
Result<bool> exchange_in_one_step(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kavelo::modules
