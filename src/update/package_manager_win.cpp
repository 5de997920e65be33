#include "update/package_manager.h"

namespace kavelo::update {

// Windows installations update themselves through the release's installer.
bool updated_by_package_manager(const std::filesystem::path&) {
  return false;
}

bool listed_by_dpkg(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}

}  // namespace kavelo::update
