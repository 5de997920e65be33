/*
 * Supplies the Linux list of keys that manifest parsing is given.
 */
#include "update/platform.h"

namespace kavelo::update {

std::span<const std::string_view> platform_keys() {
  return kLinuxPlatformKeys;
}

}  // namespace kavelo::update
