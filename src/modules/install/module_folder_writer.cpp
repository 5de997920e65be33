// The parts of the module-folder writer that every platform shares.
#include "modules/install/module_folder_writer.h"

#include "modules/install/version_staging.h"

namespace kavelo::modules {

Result<NativeFile> ModuleFolderWriter::module_folder_fd() {
  if (module_fd_.valid()) return module_fd_.get();
  // Never the staging folder's path: a link put in its place would be followed.
  auto root = staging_.open_folder();
  if (!root) return fail(root.error());
  module_fd_ = std::move(*root);
  return module_fd_.get();
}

Status ModuleFolderWriter::make_folder(std::span<const std::string> components) {
  auto folder = folder_fd(components);
  if (!folder) return fail(folder.error());
  return {};
}

Status ModuleFolderWriter::check_installed(std::span<const std::string> components,
                                           bool as_folder) const {
  const std::filesystem::path* installed = staging_.installed();
  if (installed == nullptr || components.empty()) return {};
  // The temporary archive is not part of the installed copy.
  if (components.size() == 1 && components[0] == temporary_archive_.filename().string()) return {};
  std::filesystem::path path = *installed;
  for (const auto& component : components) {
    path /= std::filesystem::path(std::u8string(component.begin(), component.end()));
  }
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::exists(status)) return {};
  if (auto refusal = installed_kind_refusal(status.type(), as_folder)) return fail(*refusal);
  return {};
}

std::string ModuleFolderWriter::folder_key(std::span<const std::string> components) {
  std::string key;
  for (const auto& component : components) {
    key += component;
    key += '/';
  }
  return key;
}

}  // namespace kavelo::modules
