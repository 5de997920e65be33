#include "core/json_text.h"

#include <array>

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

}  // namespace kavelo
