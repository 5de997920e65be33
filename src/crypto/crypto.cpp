/*
 * Runs the start, add and finish steps in one call for data held whole, and spells raw bytes as
 * hex, so 0x0A becomes "0a".
 */
#include "crypto/crypto.h"

namespace kavelo::crypto {

Result<std::string> digest_of(DigestKind kind, std::string_view data) {
  auto digest = Digest::start(kind);
  if (!digest) return fail(digest.error());
  digest->add(data);
  return digest->finish();
}

std::string lowercase_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up cannot give a negative index.
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

}  // namespace kavelo::crypto
