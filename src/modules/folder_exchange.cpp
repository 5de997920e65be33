/*
 * Tries the platform's one-step swap first and falls back to renames only when that answers false;
 * an error from it ends the call with both folders untouched by the fallback.
 */
#include "modules/folder_exchange.h"

#include <system_error>

#include "core/os_error.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

Status exchange_folders(const fs::path& target, const fs::path& incoming) {
  if (auto swapped = exchange_in_one_step(target, incoming)) {
    if (*swapped) return {};
  } else {
    return fail(swapped.error());
  }
  // No exchange on this system or file system: three renames, undone as far as they went.
  fs::path aside = incoming;
  aside += ".aside";
  std::error_code error;
  fs::rename(incoming, aside, error);
  if (error) return fail(describe(error));
  fs::rename(target, incoming, error);
  if (error) {
    std::error_code ignored;
    fs::rename(aside, incoming, ignored);
    return fail(describe(error));
  }
  // `target` is missing until this succeeds. On failure `incoming` must be freed first, so the
  // undo runs in reverse order.
  fs::rename(aside, target, error);
  if (error) {
    std::error_code ignored;
    fs::rename(incoming, target, ignored);
    fs::rename(aside, incoming, ignored);
    return fail(describe(error));
  }
  return {};
}

}  // namespace kavelo::modules
