#pragma once
// The environment a worker starts with: the launcher's own, with the run request's variables
// applied on top. Nothing is removed and nothing of the launcher's own is added.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/runner/runner.h"

namespace kavelo::modules {

// How variable names are compared: exactly on POSIX, without regard to letter case on Windows.
enum class NameMatch { kExact, kIgnoreCase };

// True when a name or value holds a NUL byte, which no process environment can carry.
bool holds_nul(const EnvVars& vars);

// The value of `name` among `vars`, if the request sets it.
std::optional<std::string> find_variable(const EnvVars& vars, std::string_view name,
                                         NameMatch match);

// The value of `name` among "NAME=value" entries, if one of them sets it.
std::optional<std::string> find_entry(const std::vector<std::string>& entries,
                                      std::string_view name, NameMatch match);

// `inherited` holds "NAME=value" entries. A variable of `vars` replaces the inherited entry of the
// same name in place; one that is not inherited is added at the end.
std::vector<std::string> apply_variables(std::vector<std::string> inherited, const EnvVars& vars,
                                         NameMatch match);

}  // namespace kavelo::modules
