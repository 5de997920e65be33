#pragma once
#include <cstddef>
#include <string_view>

namespace kavelo {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length (2 to 4) of the well-formed multi-byte character that starts at `at`, or 0 when the
// bytes there are not one. The byte at `at` must be 0x80 or above.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

}  // namespace kavelo

#include <string>

namespace kavelo {

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of `text`; byte sequences that are not UTF-8 become U+FFFD.
std::u32string code_points(std::string_view text);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace kavelo
