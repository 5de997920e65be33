#include "core/environment.h"
#include "host/window_state.h"
#include "modules/module_paths.h"

namespace kavelo::host {

std::optional<std::filesystem::path> local_data_folder() {
  // Without an absolute $XDG_DATA_HOME or a usable $HOME the rule yields a relative path, which
  // would put the files wherever the process happens to run: then there is no folder.
  auto folder = modules::linux_base_folder(environment_variable("XDG_DATA_HOME"),
                                           environment_variable("HOME"));
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace kavelo::host
