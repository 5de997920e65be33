#include <system_error>

#include "core/environment.h"
#include "core/os_error.h"
#include "core/system_paths.h"

namespace kavelo {

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the running executable: " + describe(error));
  return path;
}

std::optional<std::filesystem::path> local_data_folder() {
  // Without an absolute $XDG_DATA_HOME or a usable $HOME the rule yields a relative path, which
  // would put the files wherever the process happens to run: then there is no folder.
  auto folder =
      linux_data_home(environment_variable("XDG_DATA_HOME"), environment_variable("HOME"));
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::filesystem::path runtime_folder() {
  return linux_runtime_folder(environment_variable("XDG_RUNTIME_DIR"),
                              environment_variable("XDG_CACHE_HOME"), environment_variable("HOME"));
}

std::filesystem::path temporary_folder() {
  return posix_temporary_folder(environment_variable("TMPDIR"));
}

}  // namespace kavelo
