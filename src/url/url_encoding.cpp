/*
 * Writes code points into URL parts, escaped where needed, and turns escapes back into bytes. The
 * caller names the set for the part it is filling, `in_set` decides, and `append_percent_encoded`
 * escapes each UTF-8 byte separately, so "é" becomes "%C3%A9".
 */
#include "url/url_encoding.h"

#include "core/ascii.h"
#include "core/utf8.h"

namespace kavelo::url::detail {

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

namespace {

bool in_set(char32_t c, EncodeSet set) {
  // Controls, DEL and everything beyond ASCII belong to every set, so past this line `c` fits in a
  // char.
  if (c < 0x20 || c > 0x7E) return true;
  auto one_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != chars.npos;
  };
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return one_of(" \"<>`");
    case EncodeSet::kQuery:
      return one_of(" \"#<>");
    case EncodeSet::kSpecialQuery:
      return one_of(" \"#<>'");
    case EncodeSet::kPath:
      return one_of(" \"#<>?^`{}");
    case EncodeSet::kUserinfo:
      return one_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

}  // namespace

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

std::string percent_decode(std::string_view text) {
  // Setting bit 0x20 lower-cases a letter, so "F" and "f" both give 15. It holds only for hex
  // digits, which the loop checks first.
  auto value = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kavelo::url::detail
