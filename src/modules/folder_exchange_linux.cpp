/*
 * Swaps two existing paths atomically through renameat2; EINVAL and ENOSYS become false rather
 * than an error, which lets exchange_folders go on to its renames.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "core/os_error.h"
#include "modules/folder_exchange.h"

namespace kavelo::modules {

Result<bool> exchange_in_one_step(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) return false;  // the file system cannot
  return fail(describe_last_os_error());
}

}  // namespace kavelo::modules
