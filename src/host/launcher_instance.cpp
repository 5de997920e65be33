#include "host/launcher_instance.h"

#include "core/system_paths.h"
#include "host/app_identity.h"
#include "host/window_lifecycle.h"

namespace kavelo::host {

std::filesystem::path launcher_instance_folder() {
  return runtime_folder() / std::string(kProductName);
}

bool reveal_for_later_start(shell::Shell& shell) {
  return shell
      .call_on_ui<bool>([&shell] {
        reveal_main_window(shell);
        return true;
      })
      .value_or(false);
}

}  // namespace kavelo::host
