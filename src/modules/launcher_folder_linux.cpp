/*
 * Finds the folder of the running executable by reading the /proc/self/exe link, and answers
 * nullopt when that fails.
 */
#include <filesystem>
#include <system_error>

#include "modules/worker_launch.h"

namespace kavelo::modules {

std::optional<std::string> launcher_folder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path().string();
}

}  // namespace kavelo::modules
