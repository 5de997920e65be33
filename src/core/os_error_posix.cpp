/*
 * The code's system-category message goes through os_error_text; the last error is errno at the
 * call.
 */
#include <cerrno>

#include "core/os_error.h"

namespace kavelo {

std::string describe_os_error(int code) {
  return os_error_text(std::system_category().message(code), code);
}

std::string describe_last_os_error() {
  return describe_os_error(errno);
}

}  // namespace kavelo
