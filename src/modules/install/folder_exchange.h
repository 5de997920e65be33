#pragma once
#include <filesystem>

#include "core/result.h"
#include "modules/install/staging_folder.h"

namespace kavelo::modules {

// Swaps the folder `target` with the staging folder beside it: afterwards `target` holds what
// `incoming` held and the other way round. Nothing moves unless `incoming` still stands under its
// own name. Where the system can, the swap is one step, so `target` is never missing; elsewhere
// it is missing for a moment, and the names used on the way are formed from `incoming`'s only.
// Err: the system's error description, or the check's.
Status exchange_folders(const std::filesystem::path& target, StagingFolder& incoming);

}  // namespace kavelo::modules
