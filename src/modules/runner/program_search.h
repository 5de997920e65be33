#pragma once
// Finding the worker's interpreter, and the Windows command line that starts it. Pure functions:
// the platform layer supplies the folders and the test for a usable program file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo::modules {

enum class PathStyle { kPosix, kWindows };

// The places searched for the interpreter, in this order, the first hit winning.
struct SearchPlaces {
  // PATH of the worker's environment, present only when the run request itself sets PATH.
  std::optional<std::string> worker_path;
  // The folder holding the launcher's own executable.
  std::optional<std::string> launcher_folder;
  // Windows only: the system folder, then the Windows folder.
  std::vector<std::string> system_folders;
  // The launcher's own PATH.
  std::optional<std::string> launcher_path;
};

// The folders to search, in order. PATH values are split at the style's list separator (':' or
// ';'). Empty entries are skipped, and so are relative ones: a relative entry would be looked up
// from the launcher's current folder, which is never searched.
std::vector<std::string> search_folders(const SearchPlaces& places, PathStyle style);

// The first folder in which `file_name` passes `is_program`, joined with `file_name`.
std::optional<std::filesystem::path> find_program(
    const std::vector<std::string>& folders, std::string_view file_name,
    const std::function<bool(const std::filesystem::path&)>& is_program);

// The worker's Windows command line: "node" in double quotes, a space, the entry path, enclosed in
// double quotes only when it holds a space or a tab (a quote inside is escaped either way).
std::string windows_command_line(std::string_view entry_path);

}  // namespace kavelo::modules
