#include "core/json_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Where text that stands as it is ends: the first byte at or after `from` that needs an escape (a
// control character below 0x20, a quote or a backslash), or, when `kStopAtNonAscii`, a byte from
// 0x80 up (the start of a character to check), or the end. Worker output is long runs of such
// text, so it is scanned sixteen bytes at a time where the processor has SSE2 (every x86-64
// does), else eight at a time in an ordinary register.
template <bool kStopAtNonAscii>
std::size_t plain_run_end(std::string_view text, std::size_t from) {
  std::size_t i = from;
  const char* data = text.data();
#if defined(__SSE2__)
  const __m128i below_space_max = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (text.size() - i >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Unsigned "at most 0x1F": max(byte, 0x1F) is 0x1F only then.
    __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, below_space_max), below_space_max),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    // A byte's own high bit marks it from 0x80 up.
    if constexpr (kStopAtNonAscii) special = _mm_or_si128(special, bytes);
    if (const int mask = _mm_movemask_epi8(special)) return i + std::countr_zero(unsigned(mask));
    i += 16;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  while (text.size() - i >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    // Bytes from 0x80 up never need an escape; the first test leaves them out by ~chunk.
    const std::uint64_t below_space = (chunk - kOnes * 0x20) & ~chunk & kHighBits;
    const std::uint64_t non_ascii = kStopAtNonAscii ? chunk & kHighBits : 0;
    if (below_space | non_ascii | has_zero_byte(chunk ^ (kOnes * '"')) |
        has_zero_byte(chunk ^ (kOnes * '\\'))) {
      break;
    }
    i += 8;
  }
#endif
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (kEscapes[byte] != 0 || (kStopAtNonAscii && byte >= 0x80)) break;
    ++i;
  }
  return i;
}

void append_escape(std::string& out, unsigned char byte) {
  const char escape = kEscapes[byte];
  out += '\\';
  if (escape != 'u') {
    out += escape;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Both layouts in one loop. Checking the UTF-8 as the text is escaped costs one pass over it
// instead of two: plain ASCII, the bulk of any worker's output, is judged by the same sixteen-byte
// test that looks for bytes to escape.
template <bool kCheckUtf8>
bool append_escaped(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  out += '"';
  std::size_t run_start = 0;
  std::size_t i = 0;
  for (;;) {
    i = plain_run_end<kCheckUtf8>(text, i);
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kCheckUtf8 && byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        out.resize(mark);
        return false;
      }
      i += length;
      continue;
    }
    out.append(text.data() + run_start, i - run_start);
    append_escape(out, byte);
    run_start = ++i;
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  append_escaped<false>(out, text);
}

bool append_json_string_if_utf8(std::string& out, std::string_view text) {
  return append_escaped<true>(out, text);
}

namespace {

void append_event_head(std::string& out, std::string_view name) {
  out += "{\"event\":";
  append_json_string(out, name);
  out += ",\"payload\":";
}

}  // namespace

std::string event_text_head(std::string_view name) {
  std::string head;
  append_event_head(head, name);
  return head;
}

void append_event_after_head(std::string& out, std::string_view head,
                             std::string_view payload_json) {
  out += head;
  out += payload_json;
  out += '}';
}

// One event on its own is laid out in place, without a head of its own to copy from.
void append_event_text(std::string& out, std::string_view name, std::string_view payload_json) {
  append_event_head(out, name);
  out += payload_json;
  out += '}';
}

std::string js_string_literal(std::string_view text) {
  std::string json;
  json.reserve(text.size() + 2);
  if (!append_json_string_if_utf8(json, text)) json = to_json_text(Json(std::string(text)));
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
