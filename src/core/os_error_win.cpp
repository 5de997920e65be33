#include <windows.h>

#include <string_view>

#include "core/os_error.h"
#include "core/windows_text.h"

namespace kavelo {

std::string describe_os_error(int code) {
  wchar_t* buffer = nullptr;
  // The system's message table in the user's language; inserts such as "%1" are left as they are.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view message(buffer, buffer ? length : 0);
  // The table's messages end with a line break, which has no place inside an error text.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string text = message.empty() ? "Unknown error " + std::to_string(static_cast<DWORD>(code))
                                     : lossy_utf8_from_wide(message);
  LocalFree(buffer);
  return os_error_text(text, code);
}

std::string describe_last_os_error() {
  return describe_os_error(static_cast<int>(GetLastError()));
}

}  // namespace kavelo
