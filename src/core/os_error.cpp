#include "core/os_error.h"

namespace kavelo {

std::string os_error_text(const std::string& message, int code) {
  return message + " (os error " + std::to_string(code) + ")";
}

std::string describe(const std::error_code& error) {
  // Codes of the platform get the platform's own message (on Windows the system's message table).
  if (error.category() == std::system_category()) return describe_os_error(error.value());
  return os_error_text(error.message(), error.value());
}

}  // namespace kavelo
