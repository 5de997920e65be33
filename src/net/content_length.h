#pragma once
// The one reading of a Content-Length header's text, for every caller and transport. HTTP writes
// the length as decimal digits alone; the self-update's download also takes a leading "+", as it
// always has, so that a server writing one still shows its progress against a total.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavelo::http {

enum class LengthSign {
  kRefused,      // digits only
  kPlusAllowed,  // an optional "+" before the digits
};

// The announced length, or none when the text is not a decimal number under the rule (empty,
// signed otherwise, with spaces, a fraction or any other character) or does not fit in 64 bits.
std::optional<std::uint64_t> read_content_length(std::string_view text,
                                                 LengthSign sign = LengthSign::kRefused);

}  // namespace kavelo::http
