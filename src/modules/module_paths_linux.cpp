#include <pwd.h>
#include <unistd.h>

#include "core/environment.h"
#include "core/external_names.h"
#include "core/system_paths.h"
#include "modules/module_paths.h"

namespace kavelo::modules {

namespace {

std::optional<std::string> home_folder() {
  if (auto home = environment_variable("HOME"); home && !home->empty()) return home;
  // Without HOME, the account database still knows the user's home folder.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

fs::path modules_root() {
  return linux_data_home(environment_variable("XDG_DATA_HOME"), home_folder()) /
         external_names::kServiceFolder / external_names::kModulesFolder;
}

}  // namespace kavelo::modules
