/*
 * Measures a token in UTF-16 units without converting it, refuses one that would not fit, and
 * turns Windows error codes into texts whose prefix tells an unreachable store from a failing one.
 */
#include "credentials/token_rules.h"

namespace kavelo::credentials {

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  // Read as unsigned, since a signed char would be negative from 0x80 up and never reach 0xF0.
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    units += (c >= 0xF0) ? 2 : 1;      // a four-byte sequence becomes a surrogate pair
  }
  return units;
}

std::optional<std::string> too_long_error(std::string_view token) {
  // Two bytes per unit: 1,280 units make exactly 2,560 bytes and pass, 1,281 are refused.
  if (utf16_length(token) * 2 <= kMaxSecretBytes) return std::nullopt;
  return "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
         std::to_string(kMaxSecretBytes) + " chars";
}

std::optional<std::string> windows_credential_error(std::uint32_t code) {
  switch (code) {
    case 1168:  // ERROR_NOT_FOUND
      return std::nullopt;
    case 1312:
      return std::string(kUnreachablePrefix) + "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 87:
      return std::string(kFailurePrefix) + "Windows ERROR_INVALID_PARAMETER";
    case 1004:
      return std::string(kFailurePrefix) + "Windows ERROR_INVALID_FLAGS";
    case 2202:
      return std::string(kFailurePrefix) + "Windows ERROR_BAD_USERNAME";
    default:
      return std::string(kFailurePrefix) + "Windows error code " + std::to_string(code);
  }
}

}  // namespace kavelo::credentials
