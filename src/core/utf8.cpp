/*
 * Checks, repairs, decodes and encodes UTF-8. Validation skips runs of ASCII and hands every other
 * character to utf8_sequence_length, which holds the rules for what is well formed. Repair is
 * built on that validation, and decoding runs on repaired text, so its loop needs no checks of its
 * own.
 */
#include "core/utf8.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavelo {

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  // `at` must lie inside `bytes`: the lead byte is read before any length check.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  const std::size_t left = bytes.size() - at;
  const unsigned char c = *p;
  std::size_t extra;
  std::uint32_t min;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, cp = c & 0x07;
  } else {
    // A continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above starts no character.
    return 0;
  }
  // The character is cut off by the end of the text; this also keeps the loop below within bounds.
  if (left <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The bit patterns alone let bad values through: C0 80 decodes to 0, below the two-byte minimum
  // 0x80, and ED A0 80 decodes to the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Plain ASCII is by far the most common: skip it sixteen bytes at a time where the processor
    // has SSE2 (every x86-64 does), then eight at a time.
#if defined(__SSE2__)
    while (end - p >= 16 &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) {
      p += 16;
    }
#endif
    while (end - p >= 8) {
      std::uint64_t chunk;
      __builtin_memcpy(&chunk, p, 8);
      // The mask tests the top bit of all eight bytes at once. On a hit `p` stays at the start of
      // the chunk, and the ASCII bytes before the hit are stepped over singly below.
      if (chunk & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = utf8_sequence_length(
        bytes, static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(bytes.data())));
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace kavelo

namespace kavelo {

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Take the longest valid sequence that starts here (1 to 4 bytes), else one bad byte.
    std::size_t taken = 0;
    for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
      if (is_valid_utf8(bytes.substr(i, len))) {
        taken = len;
        break;
      }
    }
    if (taken) {
      out.append(bytes.substr(i, taken));
      i += taken;
    } else {
      // One U+FFFD stands for each bad byte, not for each broken sequence: E2 82 followed by "A"
      // gives two of them, then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::string valid = lossy_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  const auto* end = p + valid.size();
  while (p < end) {
    // Valid UTF-8 from here on: the lead byte tells the length.
    unsigned char lead = *p;
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes. E2 82 AC starts as 2, then becomes 0x82, then 0x20AC.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (p[i] & 0x3F);
    out += c;
    p += extra + 1;
  }
  return out;
}

// The value is not checked: a surrogate would come out as three bytes that is_valid_utf8 rejects.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kavelo
