/*
 * Picks one of two constant key lists by the trimmed kind; the span stays valid after the argument
 * is gone.
 */
#include "update/platform.h"

namespace kavelo::update {

std::span<const std::string_view> windows_platform_keys(std::string_view installer_kind) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  std::size_t first = installer_kind.find_first_not_of(kWhiteSpace);
  std::string_view kind =
      first == std::string_view::npos
          ? std::string_view()
          : installer_kind.substr(first, installer_kind.find_last_not_of(kWhiteSpace) - first + 1);
  // "msi\r\n" matches here; "MSI" does not.
  if (kind == "msi") return kWindowsDatabasePlatformKeys;
  return kWindowsPlatformKeys;
}

}  // namespace kavelo::update
