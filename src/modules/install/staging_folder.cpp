/*
 * Words the failure once, so that check answers with the same text on Linux and Windows.
 */
#include "modules/install/staging_folder.h"

#include "zip/zip_entry_names.h"

namespace kavelo::modules {

std::unexpected<std::string> staging_folder_replaced(const std::filesystem::path& path) {
  return fail("the staging folder " + zip::quoted_path(path) +
              " was replaced while the install ran");
}

}  // namespace kavelo::modules
