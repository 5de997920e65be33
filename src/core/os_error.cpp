#include "core/os_error.h"

#include <cerrno>

namespace kavelo {

std::string describe(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string describe_os_error(int code) {
  return describe(std::error_code(code, std::system_category()));
}

std::string describe_last_os_error() {
#ifdef _WIN32
  return describe_os_error(static_cast<int>(::GetLastError()));
#else
  return describe_os_error(errno);
#endif
}

}  // namespace kavelo
