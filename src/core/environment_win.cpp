#include <windows.h>

#include <string>

#include "core/environment.h"
#include "core/windows_text.h"

namespace kavelo {

std::optional<std::string> environment_variable(const char* name) {
  // The process environment itself, in UTF-16: the C runtime's narrow copy holds the text in the
  // ANSI code page and misses changes made through the system's own calls.
  std::wstring wide_name = wide_from_utf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      // A value that is not valid Unicode counts as absent.
      return utf8_from_wide(value);
    }
    value.resize(length);
  }
}

}  // namespace kavelo
