#include "core/system_paths.h"

namespace kavelo {

namespace {

bool is_absolute_path(const std::optional<std::string>& value) {
  return value && !value->empty() && std::filesystem::path(*value).is_absolute();
}

}  // namespace

std::filesystem::path linux_data_home(const std::optional<std::string>& xdg_data_home,
                                      const std::optional<std::string>& home) {
  if (is_absolute_path(xdg_data_home)) return std::filesystem::path(*xdg_data_home);
  return std::filesystem::path(home.value_or("")) / ".local" / "share";
}

std::filesystem::path linux_runtime_folder(const std::optional<std::string>& xdg_runtime_dir,
                                           const std::optional<std::string>& xdg_cache_home,
                                           const std::optional<std::string>& home) {
  if (is_absolute_path(xdg_runtime_dir)) return std::filesystem::path(*xdg_runtime_dir);
  if (is_absolute_path(xdg_cache_home)) return std::filesystem::path(*xdg_cache_home);
  return std::filesystem::path(home.value_or("")) / ".cache";
}

std::filesystem::path posix_temporary_folder(const std::optional<std::string>& tmpdir) {
  return tmpdir && !tmpdir->empty() ? std::filesystem::path(*tmpdir)
                                    : std::filesystem::path("/tmp");
}

}  // namespace kavelo
