#include "modules/install/windows_file_names.h"

#include <algorithm>
#include <array>

namespace kavelo::modules {

namespace {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_reserved_device(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  std::string upper(stem);
  std::ranges::transform(upper, upper.begin(), ascii_upper);
  if (std::ranges::find(kPlain, upper) != kPlain.end()) return true;
  // COM1 to COM9 and LPT1 to LPT9, and the superscript digits ¹ ² ³ (UTF-8) that Windows takes
  // for the same ports.
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  std::string_view port = std::string_view(upper).substr(3);
  if (port.size() == 1) return port[0] >= '1' && port[0] <= '9';
  return port == "\xC2\xB9" || port == "\xC2\xB2" || port == "\xC2\xB3";
}

}  // namespace

std::optional<std::string> windows_name_problem(std::string_view component) {
  const std::string quoted = "\"" + std::string(component) + "\"";
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (is_reserved_device(stem)) {
    return quoted + " is a device name that Windows reserves; it cannot name a file or folder";
  }
  if (component.find(':') != std::string_view::npos) {
    return quoted + " holds a colon, which a Windows file or folder name cannot hold";
  }
  return std::nullopt;
}

}  // namespace kavelo::modules
