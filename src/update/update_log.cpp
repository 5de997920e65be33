#include "update/update_log.h"

#include "core/external_names.h"
#include "core/system_paths.h"

namespace kavelo::update {

std::filesystem::path update_log_path() {
  auto folder = temporary_folder();
  // Without a temporary folder there is no log (never one in the working folder).
  if (folder.empty()) return {};
  return folder / external_names::kUpdateLogName;
}

}  // namespace kavelo::update
