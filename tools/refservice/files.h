#pragma once
// Reading the service's own files: accounts, module metadata, the update manifest.
#include <filesystem>
#include <optional>
#include <string>

namespace kavelo::refservice {

// The whole content of the file, or std::nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace kavelo::refservice
