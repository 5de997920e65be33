#include <windows.h>

#include <fstream>
#include <string_view>

#include "core/system_paths.h"
#include "update/platform.h"

namespace kavelo::update {

std::span<const std::string_view> platform_keys() {
  // Read once: the installation does not change its kind while the launcher runs.
  static const std::span<const std::string_view> keys = [] {
    // A kind is a short word; more than that is not one.
    char kind[16] = {};
    std::streamsize length = 0;
    if (auto self = running_executable()) {
      std::ifstream in(self->parent_path() / kInstallerKindFile, std::ios::binary);
      in.read(kind, sizeof(kind));
      length = in.gcount();
    }
    return windows_platform_keys(std::string_view(kind, static_cast<std::size_t>(length)));
  }();
  return keys;
}

}  // namespace kavelo::update
