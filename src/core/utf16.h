#pragma once
// Text as the Windows API holds it: UTF-16 code units. The launcher's own text is UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace kavelo {

// The UTF-8 form of UTF-16 text, or std::nullopt when it holds an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(std::u16string_view units);

// The same, with U+FFFD in place of every unpaired surrogate.
std::string lossy_utf8_from_utf16(std::u16string_view units);

// The UTF-16 form of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view utf8);

}  // namespace kavelo
