#include "update/update_log.h"

#include "core/system_paths.h"

namespace kavelo::update {

std::filesystem::path update_log_path() {
  auto folder = temporary_folder();
  // Without a temporary folder there is no log (never one in the working folder).
  if (folder.empty()) return {};
  return folder / kUpdateLogName;
}

}  // namespace kavelo::update
