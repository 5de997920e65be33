#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavelo {

// Environment variables as name and value, in the order they were given (the page's env argument
// of run_module, applied over the launcher's own environment for a worker).
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The value of an environment variable of this process, or std::nullopt when it is not set. On
// Windows a value that is not valid Unicode counts as not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace kavelo
