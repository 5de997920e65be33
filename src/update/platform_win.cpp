/*
 * Supplies the Windows list of keys that manifest parsing is given.
 */
#include <windows.h>

#include "update/platform.h"

namespace kavelo::update {

std::span<const std::string_view> platform_keys() {
  return kWindowsPlatformKeys;
}

}  // namespace kavelo::update
