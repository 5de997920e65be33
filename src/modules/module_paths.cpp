#include "modules/module_paths.h"

#include <random>

#include "core/ascii.h"
#include "core/external_names.h"
#include "core/path_text.h"

namespace kavelo::modules {

bool is_plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || is_staging_folder_name(name) ||
      equals_ignoring_ascii_case(name, kLockFolder)) {
    return false;
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

std::string random_staging_name(std::string_view kind) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::string(kStagingPrefix) + std::string(kind) +
         std::to_string(random() % 1'000'000'000'000ULL);
}

bool is_staging_folder_name(std::string_view name) {
  return name.starts_with(kStagingPrefix);
}

namespace {

// The refusal of a module reference that is not a pair of plain folder names.
constexpr char kRefusalText[] =
    "invalid module reference: id and version must each be a single plain folder name";

}  // namespace

Result<fs::path> id_folder(std::string_view id) {
  if (!is_plain_folder_name(id)) return fail(kRefusalText);
  return modules_root() / path_from_utf8(std::string(id));
}

Result<fs::path> module_folder(std::string_view id, std::string_view version) {
  if (!is_plain_folder_name(id) || !is_plain_folder_name(version)) {
    return fail(kRefusalText);
  }
  return modules_root() / path_from_utf8(std::string(id)) / path_from_utf8(std::string(version));
}

std::string windows_join(std::string path, std::string_view component) {
  // An empty path gets a backslash too; `C:\x` joined with `y` gives `C:\x\y`, as does `C:\x\`.
  if (path.empty() || path.back() != '\\') path += '\\';
  path += component;
  return path;
}

std::string windows_base_folder(const std::optional<std::string>& local_app_data,
                                const std::optional<std::string>& user_profile) {
  // A value that is present but empty still wins over the profile folder.
  if (local_app_data) return *local_app_data;
  // The profile folder is followed directly by the suffix, as text, with no separator logic.
  if (user_profile) return *user_profile + "\\AppData\\Local";
  return "\\AppData\\Local";
}

std::string windows_modules_root(const std::optional<std::string>& local_app_data,
                                 const std::optional<std::string>& user_profile) {
  return windows_join(windows_join(windows_base_folder(local_app_data, user_profile),
                                   external_names::kServiceFolder),
                      external_names::kModulesFolder);
}

}  // namespace kavelo::modules
