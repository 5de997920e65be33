#include "update/update_log.h"

#include "update/platform.h"

namespace kavelo::update {

std::filesystem::path update_log_path() {
  return temporary_folder() / kUpdateLogName;
}

}  // namespace kavelo::update
