/*
 * Decodes Base64 text in one pass, or returns no value when it is malformed. Six-bit values are
 * gathered in an accumulator that gives up a byte whenever eight bits are ready.
 */
#include "update/base64.h"

namespace kavelo::update {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two pads are taken off; a third stays among the data characters, where sextet rejects
  // it.
  if (!text.empty() && text.back() == '=') {
    ++padding;
    if (text[text.size() - 2] == '=') ++padding;
  }

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t data_chars = text.size() - padding;
  unsigned buffer = 0;
  int bits = 0;
  // For "QQ==", two values of 16 make 1040 in 12 bits: the top eight give 65 ('A') and the four
  // left over are zero. "QR==" leaves a 1 there and fails.
  for (std::size_t i = 0; i < data_chars; ++i) {
    int value = sextet(text[i]);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The bits left over at the end must be zero, so that every byte string has one encoding.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace kavelo::update
