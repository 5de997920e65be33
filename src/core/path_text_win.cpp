#include "core/path_text.h"
#include "core/windows_text.h"

namespace kavelo {

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

std::string lossy_path_utf8(const std::filesystem::path& path) {
  return lossy_utf8_from_wide(path.native());
}

std::filesystem::path path_from_utf8(const std::string& text) {
  // Converted here rather than by the path itself, whose narrow-text reading depends on the
  // runtime library.
  return std::filesystem::path(wide_from_utf8(text));
}

}  // namespace kavelo
