#include "net/content_length.h"

#include <charconv>

namespace kavelo::http {

std::optional<std::uint64_t> read_content_length(std::string_view text, LengthSign sign) {
  if (sign == LengthSign::kPlusAllowed && text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no sign, no space and no base prefix for an unsigned number.
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

}  // namespace kavelo::http
