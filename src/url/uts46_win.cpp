// International domain names through the system's IDN conversion (IdnToAscii), so that the
// Windows build carries no Unicode tables of its own. The system's processing follows the same
// UTS #46 mapping but differs from the URL Standard's settings in a few corners (it checks label
// and name lengths, and its tables follow the system's Unicode version); docs/architecture.md
// lists the differences measured on the standard's test data.
#include <windows.h>

#include "core/windows_text.h"
#include "url/uts46.h"

namespace kavelo::url::detail {

std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  std::wstring wide = wide_from_utf8(domain);
  if (wide.empty()) return std::nullopt;
  int length = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  length = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out.data(), length);
  if (length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  std::string ascii;
  for (wchar_t c : out) {
    if (c >= 0x80) return std::nullopt;
    ascii += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  return ascii;
}

}  // namespace kavelo::url::detail
