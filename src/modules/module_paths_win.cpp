#include "core/environment.h"
#include "core/path_text.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

fs::path modules_root() {
  // A variable whose value is not valid Unicode reads as absent.
  return path_from_utf8(windows_modules_root(environment_variable("LOCALAPPDATA"),
                                             environment_variable("USERPROFILE")));
}

}  // namespace kavelo::modules
