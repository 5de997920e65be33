#include "modules/folder_exchange.h"

namespace kavelo::modules {

// Windows has no exchange of two folders; exchange_folders takes its three renames.
Result<bool> exchange_in_one_step(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}

}  // namespace kavelo::modules
