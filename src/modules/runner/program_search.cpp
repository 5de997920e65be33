#include "modules/runner/program_search.h"

#include <cctype>

#include "core/path_text.h"
#include "core/windows_arguments.h"

namespace kavelo::modules {

namespace {

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

bool is_absolute(std::string_view folder, PathStyle style) {
  if (style == PathStyle::kPosix) return folder.starts_with('/');
  // A drive with its root ("C:\"), or a network or device path ("\\server\share", "\\?\C:\").
  // "C:dir" and "\dir" hang on the current folder or drive, so they do not count.
  if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
      folder[1] == ':' && is_separator(folder[2], style)) {
    return true;
  }
  return folder.size() >= 2 && is_separator(folder[0], style) && is_separator(folder[1], style);
}

void add_folder(std::vector<std::string>& out, std::string_view folder, PathStyle style) {
  if (is_absolute(folder, style)) out.emplace_back(folder);
}

void add_path_list(std::vector<std::string>& out, std::string_view list, PathStyle style) {
  const char separator = style == PathStyle::kWindows ? ';' : ':';
  while (true) {
    std::size_t end = list.find(separator);
    add_folder(out, list.substr(0, end), style);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<std::string> search_folders(const SearchPlaces& places, PathStyle style) {
  // Duplicates stay in the list: the first hit wins, so a repeated folder costs only another
  // probe.
  std::vector<std::string> out;
  if (places.worker_path) add_path_list(out, *places.worker_path, style);
  if (places.launcher_folder) add_folder(out, *places.launcher_folder, style);
  for (const auto& folder : places.system_folders) add_folder(out, folder, style);
  if (places.launcher_path) add_path_list(out, *places.launcher_path, style);
  return out;
}

std::optional<std::filesystem::path> find_program(
    const std::vector<std::string>& folders, std::string_view file_name,
    const std::function<bool(const std::filesystem::path&)>& is_program) {
  for (const auto& folder : folders) {
    std::filesystem::path candidate =
        path_from_utf8(folder) / path_from_utf8(std::string(file_name));
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string windows_command_line(std::string_view entry_path) {
  return "\"node\" " + quote_windows_argument(entry_path, " \t");
}

}  // namespace kavelo::modules
