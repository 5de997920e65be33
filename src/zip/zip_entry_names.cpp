/*
 * Turns an archive entry's name into a place below a target folder, working on text alone without
 * asking the file system. place_entry judges the name and, if it can be written, splits it into
 * components, which entry_target appends to the folder. lies_within and joins_plainly are separate
 * checks on the joined path and on the components, and quoted_path renders a path as quoted text.
 */
#include "zip/zip_entry_names.h"

#include <algorithm>

namespace kavelo::zip {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "C:" and "C:x": a drive, whether or not a separator follows. Network shares and device paths
// ("\\server\share", "\\?\C:") begin with a separator and count as a root already.
bool has_prefix_or_root(std::string_view name) {
  if (!name.empty() && is_separator(name.front())) return true;
  return name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
}

// Calls `visit` with each non-empty component of `name`, split at both separators.
template <typename Visit>
void for_each_component(std::string_view name, Visit visit) {
  std::size_t start = 0;
  // Runs one step past the last character so that a final component without a separator is visited
  // too: "a//b" gives "a" and "b".
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      if (i > start) visit(name.substr(start, i - start));
      start = i + 1;
    }
  }
}

// Path components without the empty one that a trailing separator leaves.
std::vector<std::filesystem::path> meaningful_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

EntryPlacement place_entry(std::string_view name) {
  using Verdict = EntryPlacement::Verdict;
  EntryPlacement placement;
  if (name.find('\0') != std::string_view::npos || has_prefix_or_root(name)) return placement;

  // The running depth matters, not the final one: "a/../../b" goes 1, 0, -1, 0 and counts as
  // climbing.
  long depth = 0;
  bool climbs = false;
  bool parent = false;
  std::size_t plain = 0;
  for_each_component(name, [&](std::string_view part) {
    if (part == ".") return;
    bool up = part == "..";
    depth += up ? -1 : 1;
    climbs |= depth < 0;
    parent |= up;
    plain += up ? 0 : 1;
  });
  if (climbs) return placement;
  if (parent) {
    placement.verdict = Verdict::kParentDir;
    return placement;
  }
  placement.components.reserve(plain);
  for_each_component(name, [&](std::string_view part) {
    if (part != ".") placement.components.emplace_back(part);
  });
  placement.verdict = Verdict::kWrite;
  // The components no longer show a trailing separator, so "a/" is told from "a" here.
  placement.directory = !name.empty() && is_separator(name.back());
  return placement;
}

std::filesystem::path entry_target(const std::filesystem::path& module_folder,
                                   const std::vector<std::string>& components) {
  std::filesystem::path target = module_folder;
  // Appending an absolute path, or on Windows one with another drive, replaces the target instead
  // of extending it.
  for (const auto& component : components) target /= component;
  return target;
}

bool lies_within(const std::filesystem::path& target, const std::filesystem::path& folder) {
  auto target_parts = meaningful_components(target);
  auto folder_parts = meaningful_components(folder);
  if (target_parts.size() < folder_parts.size()) return false;
  // Whole components are compared, so "/x/ab" is not within "/x/a"; a target equal to the folder
  // passes.
  for (std::size_t i = 0; i < folder_parts.size(); ++i) {
    if (target_parts[i] != folder_parts[i]) return false;
  }
  // A ".." below the folder could lead out again after a matching start.
  for (std::size_t i = folder_parts.size(); i < target_parts.size(); ++i) {
    if (target_parts[i] == ".." || target_parts[i] == ".") return false;
  }
  return true;
}

bool joins_plainly(const std::vector<std::string>& components) {
  return std::ranges::none_of(components, [](const std::string& component) {
    return component.find(':') != std::string::npos;
  });
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string text = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

}  // namespace kavelo::zip
