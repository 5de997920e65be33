#pragma once
#include <atomic>
#include <filesystem>

#include "core/result.h"

namespace kavelo::modules {

// remove_tree, giving up between entries once `stop` (when given) is set.
Status remove_tree_until(const std::filesystem::path& path, const std::atomic<bool>* stop);

}  // namespace kavelo::modules
