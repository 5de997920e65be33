/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Both directions out of UTF-16 share
 * one loop and differ only in the callback that decides what an unpaired surrogate does: stop, or
 * append a replacement. The way back relies on code_points to repair the input first.
 */
#include "core/utf16.h"

#include "core/utf8.h"

namespace kavelo {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Converts, calling `on_unpaired` for each unpaired surrogate; it answers false to stop.
template <class OnUnpaired>
bool convert(std::u16string_view units, std::string& out, OnUnpaired on_unpaired) {
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!on_unpaired(out)) return false;
    } else {
      append_utf8(out, unit);
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> utf8_from_utf16(std::u16string_view units) {
  std::string out;
  // Text converted before the unpaired surrogate is dropped with `out`.
  if (!convert(units, out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::string lossy_utf8_from_utf16(std::u16string_view units) {
  std::string out;
  convert(units, out, [](std::string& text) {
    append_utf8(text, kReplacement);
    return true;
  });
  return out;
}

std::u16string utf16_from_utf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (char32_t c : code_points(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      // The inverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D and lower bits
      // 0x200 give D83D DE00.
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace kavelo
