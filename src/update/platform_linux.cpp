#include <cstdlib>

#include "core/os_error.h"
#include "update/platform.h"

namespace kavelo::update {

std::span<const std::string_view> platform_keys() {
  return kLinuxPlatformKeys;
}

std::filesystem::path temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the running executable: " + describe(error));
  return path;
}

}  // namespace kavelo::update
