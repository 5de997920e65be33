#include <system_error>

#include "core/os_error.h"
#include "modules/install/tree_removal.h"

namespace kavelo::modules {

Status remove_tree(const std::filesystem::path& path) {
  // remove_all never follows symbolic links; on POSIX a read-only file goes with its folder's
  // write permission, so nothing special is needed for it.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return fail(describe(error));
  return {};
}

}  // namespace kavelo::modules
