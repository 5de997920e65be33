#include "modules/install/folder_exchange.h"

#include <system_error>

#include "core/os_error.h"

namespace kavelo::modules {

namespace fs = std::filesystem;

Status exchange_folders(const fs::path& target, StagingFolder& incoming) {
  if (auto checked = incoming.check(); !checked) return checked;
  if (auto swapped = incoming.exchange_with(target)) {
    if (*swapped) return {};
  } else {
    return fail(swapped.error());
  }
  // No exchange on this system or file system: three renames, undone as far as they went.
  const fs::path name = incoming.path();
  fs::path aside = name;
  aside += ".aside";
  if (auto moved = incoming.move_to(aside); !moved) return moved;
  std::error_code error;
  fs::rename(target, name, error);
  if (error) {
    (void)incoming.move_to(name);
    return fail(describe(error));
  }
  if (auto moved = incoming.move_to(target); !moved) {
    std::error_code ignored;
    fs::rename(name, target, ignored);
    (void)incoming.move_to(name);
    return moved;
  }
  return {};
}

}  // namespace kavelo::modules
