// The parts of the module-folder writer that every platform shares.
#include "modules/module_folder_writer.h"

namespace kavelo::modules {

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
