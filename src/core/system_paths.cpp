/*
 * Turns environment values, passed in as arguments, into folders without touching the file system.
 */
#include "core/system_paths.h"

namespace kavelo {

std::filesystem::path linux_data_home(const std::optional<std::string>& xdg_data_home,
                                      const std::optional<std::string>& home) {
  if (xdg_data_home && !xdg_data_home->empty() &&
      std::filesystem::path(*xdg_data_home).is_absolute()) {
    return std::filesystem::path(*xdg_data_home);
  }
  // With no home, or an empty one, this is the relative ".local/share"; local_data_folder relies
  // on that to detect that there is no folder.
  return std::filesystem::path(home.value_or("")) / ".local" / "share";
}

std::filesystem::path posix_temporary_folder(const std::optional<std::string>& tmpdir) {
  return tmpdir && !tmpdir->empty() ? std::filesystem::path(*tmpdir)
                                    : std::filesystem::path("/tmp");
}

}  // namespace kavelo
