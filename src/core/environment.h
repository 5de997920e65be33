#pragma once
#include <optional>
#include <string>

namespace kavelo {

// The value of an environment variable of this process, or std::nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace kavelo
