#include "core/json_text.h"

#include <array>

#include "core/json.h"
#include "core/utf8.h"

namespace kavelo {

namespace {

// For each byte: 0 when it stands as it is, else the letter of its two-character escape, or 'u'
// for the \u00xx form.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscapes[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text, run_start, i - run_start);
    run_start = i + 1;
    out += '\\';
    if (escape != 'u') {
      out += escape;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(text[i]);
    out += "u00";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  out.append(text, run_start, text.size() - run_start);
  out += '"';
}

void append_event_text(std::string& out, std::string_view name, std::string_view payload_json) {
  out += "{\"event\":";
  append_json_string(out, name);
  out += ",\"payload\":";
  out += payload_json;
  out += '}';
}

std::string js_string_literal(std::string_view text) {
  std::string json;
  if (is_valid_utf8(text)) {
    json.reserve(text.size() + 2);
    append_json_string(json, text);
  } else {
    json = to_json_text(Json(std::string(text)));
  }
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
  constexpr std::string_view kLeadBytes = "\xE2\x80";
  std::string literal;
  std::size_t copied = 0;
  for (std::size_t at = json.find(kLeadBytes); at != std::string::npos;
       at = json.find(kLeadBytes, at + 1)) {
    if (at + 2 >= json.size() || (json[at + 2] != '\xA8' && json[at + 2] != '\xA9')) continue;
    if (copied == 0) literal.reserve(json.size() + 8);
    literal.append(json, copied, at - copied);
    literal += json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    copied = at + 3;
  }
  if (copied == 0) return json;
  literal.append(json, copied);
  return literal;
}

}  // namespace kavelo
