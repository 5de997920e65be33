#pragma once
// Conversions between the launcher's UTF-8 text and the wide strings of the Windows API, whose
// wchar_t is one UTF-16 code unit. Included by Windows platform files only.
#include <optional>
#include <string>
#include <string_view>

#include "core/utf16.h"

namespace kavelo {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

inline std::u16string_view as_utf16(std::wstring_view wide) {
  return {reinterpret_cast<const char16_t*>(wide.data()), wide.size()};
}

inline std::wstring wide_from_utf8(std::string_view utf8) {
  std::u16string units = utf16_from_utf8(utf8);
  return {reinterpret_cast<const wchar_t*>(units.data()), units.size()};
}

// std::nullopt when the text holds an unpaired surrogate, which no UTF-8 text can express.
inline std::optional<std::string> utf8_from_wide(std::wstring_view wide) {
  return utf8_from_utf16(as_utf16(wide));
}

// U+FFFD in place of every unpaired surrogate.
inline std::string lossy_utf8_from_wide(std::wstring_view wide) {
  return lossy_utf8_from_utf16(as_utf16(wide));
}

}  // namespace kavelo
