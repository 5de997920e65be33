#pragma once
// Strict standard Base64 (RFC 4648 alphabet with "=" padding): any other character, a missing or
// misplaced pad, or stray bits in the last character make the text invalid.
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::update {

std::optional<std::string> decode_base64(std::string_view text);

}  // namespace kavelo::update
