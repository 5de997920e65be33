#pragma once
// File-system paths as UTF-8 text. On POSIX a path is bytes; on Windows it is UTF-16 code units.
#include <filesystem>
#include <optional>
#include <string>

namespace kavelo {

// The path as UTF-8, or std::nullopt when it is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The path as UTF-8 with U+FFFD for whatever cannot be expressed.
std::string lossy_path_utf8(const std::filesystem::path& path);

// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace kavelo
