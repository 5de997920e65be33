#include "core/environment.h"

#include <cstdlib>

namespace kavelo {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace kavelo
