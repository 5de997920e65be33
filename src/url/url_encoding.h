#pragma once
// Code points and percent-encoding for the URL parser.
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace kavelo::url::detail {

// Byte sequences that are not UTF-8 become U+FFFD, as they do when a browser turns bytes into a
// string.
using kavelo::append_utf8;
using kavelo::code_points;
std::string to_utf8(std::u32string_view text);

// The sets of code points that are percent-encoded in each part of a URL; each set holds the one
// before it plus a few more, except special_query, which extends query.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Appends `c`, or the percent-encoded bytes of its UTF-8 form when it belongs to `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Replaces every "%" followed by two hex digits with that byte; other bytes stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace kavelo::url::detail
