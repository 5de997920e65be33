#include "modules/runner/worker_environment.h"

#include <algorithm>

#include "core/ascii.h"

namespace kavelo::modules {

namespace {

bool same_name(std::string_view a, std::string_view b, NameMatch match) {
  return match == NameMatch::kExact ? a == b : equals_ignoring_ascii_case(a, b);
}

// The name part of a "NAME=value" entry. The search starts after the first character because
// Windows keeps per-drive current folders in entries whose name begins with '=' ("=C:=C:\x").
std::string_view entry_name(std::string_view entry) {
  return entry.substr(0, entry.find('=', 1));
}

}  // namespace

bool holds_nul(const EnvVars& vars) {
  return std::any_of(vars.begin(), vars.end(), [](const auto& var) {
    return var.first.find('\0') != std::string::npos || var.second.find('\0') != std::string::npos;
  });
}

std::optional<std::string> find_variable(const EnvVars& vars, std::string_view name,
                                         NameMatch match) {
  for (const auto& [var_name, value] : vars) {
    if (same_name(var_name, name, match)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> find_entry(const std::vector<std::string>& entries,
                                      std::string_view name, NameMatch match) {
  for (const auto& entry : entries) {
    std::string_view entry_view = entry;
    std::string_view entry_key = entry_name(entry_view);
    // An entry without a separator gives a key as long as itself; skipping it also keeps the
    // substr below in range.
    if (entry_key.size() < entry_view.size() && same_name(entry_key, name, match)) {
      return std::string(entry_view.substr(entry_key.size() + 1));
    }
  }
  return std::nullopt;
}

std::vector<std::string> apply_variables(std::vector<std::string> inherited, const EnvVars& vars,
                                         NameMatch match) {
  for (const auto& [name, value] : vars) {
    std::string entry = name + "=" + value;
    // The search covers entries added by earlier rounds, so under ignore_case "Path=a" followed by
    // "PATH=b" leaves just "PATH=b". Only the first match is replaced.
    auto existing = std::find_if(inherited.begin(), inherited.end(), [&](const std::string& e) {
      return same_name(entry_name(e), name, match);
    });
    if (existing != inherited.end()) {
      *existing = std::move(entry);
    } else {
      inherited.push_back(std::move(entry));
    }
  }
  return inherited;
}

}  // namespace kavelo::modules
