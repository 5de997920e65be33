/*
 * Loads a whole file into a string in binary mode; an empty file gives an empty string.
 */
#include "files.h"

#include <fstream>
#include <sstream>

namespace kavelo::refservice {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kavelo::refservice
