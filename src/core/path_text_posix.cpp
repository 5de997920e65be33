/*
 * Passes path bytes through unconverted: the strict form refuses bytes that are not UTF-8, the
 * lossy form replaces them, and text becomes a path unchecked.
 */
#include "core/path_text.h"
#include "core/utf8.h"

namespace kavelo {

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string lossy_path_utf8(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(text);
}

}  // namespace kavelo
