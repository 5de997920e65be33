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

std::string ModuleFolderWriter::folder_key(std::span<const std::string> components) {
  std::string key;
  for (const auto& component : components) {
    key += component;
    key += '/';
  }
  return key;
}

}  // namespace kavelo::modules
