/*
 * Turns the host text of a URL into its serialised form or fails with a reason. `parse_host` picks
 * the route: brackets mean IPv6, an opaque host is only checked and escaped, and other text is
 * percent-decoded, converted to ASCII, checked for forbidden characters and, when its last label
 * is a number, read as IPv4. The checks come after decoding and conversion because these can
 * produce characters the raw text did not show. Addresses pass through numbers, so different
 * spellings of one address give the same text.
 */
#include "url/url_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"
#include "url/url_encoding.h"
#include "url/uts46.h"

namespace kavelo::url::detail {
namespace {

constexpr char kInvalidDomainCharacter[] = "invalid domain character";
constexpr char kInvalidIpv4[] = "invalid IPv4 address";
constexpr char kInvalidIpv6[] = "invalid IPv6 address";
constexpr char kInvalidIdn[] = "invalid international domain name";

// "%" is not listed, so an opaque host may carry escapes.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Gives at least one part even for empty text, so callers may use `back()`. The parts are views
// into `text` and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == text.npos) return parts;
    start = dot + 1;
  }
}

// One dotted part of an IPv4 address: decimal, octal after a leading "0", hexadecimal after
// "0x". Values beyond 2^32 are clamped there, which every caller rejects as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" is left without digits and counts as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    // Clamping at each digit also keeps the multiplication within 64 bits, however long the text
    // is.
    value = std::min(value * radix + digit, kClamp);
  }
  return value;
}

// True when the last label is a number, so the host must be read as an IPv4 address.
bool ends_in_a_number(std::string_view text) {
  auto parts = split_on_dots(text);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  // "09" is no valid octal number but is all digits, so the host goes to `parse_ipv4` and fails
  // there instead of passing as a name. The second test adds labels such as "0x7f".
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view text) {
  auto parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  // The last number fills every byte the parts before it left open.
  std::uint64_t last = numbers.back();
  // With n parts the last may fill 5 - n bytes, so in "127.1" its limit is 2^24. For a single part
  // the limit is 2^32, exactly where clamped values land, so they fail.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalidIpv4);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// Reads the text between the brackets. `piece` is the next index to fill and `compress` the index
// just after the "::". Pieces following the "::" are stored right behind it and moved to the end
// last.
Result<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> char32_t { return k < input.size() ? input[k] : 0xFFFFFFFF; };
  constexpr char32_t kEnd = 0xFFFFFFFF;

  if (at(i) == ':') {
    if (at(i + 1) != ':') return fail(kInvalidIpv6);
    i += 2;
    compress = ++piece;
  }
  while (at(i) != kEnd) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (at(i) == ':') {
      // With a second "::" it would be unclear how many zeros each one stands for.
      if (compress) return fail(kInvalidIpv6);
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(i))) {
      char32_t c = at(i);
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail(kInvalidIpv6);
      // These digits were read as hex, so go back and read them as decimal.
      i -= length;
      if (piece > 6) return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(i) != kEnd) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(i) != '.' || numbers_seen >= 4) return fail(kInvalidIpv6);
          ++i;
        }
        if (!is_ascii_digit(at(i))) return fail(kInvalidIpv6);
        while (is_ascii_digit(at(i))) {
          unsigned number = at(i) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail(kInvalidIpv6);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail(kInvalidIpv6);
          ++i;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168 = 49320, which is
        // c0a8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (at(i) == kEnd) return fail(kInvalidIpv6);
    } else if (at(i) != kEnd) {
      return fail(kInvalidIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Swaps the pieces after the "::" with the zeros at the end, last piece first. For "1::2" the
    // 2 sits at index 2, `compress` is 2, and one swap moves it to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }
  return address;
}

// Lower-case hex pieces, with the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 rules out a single zero piece, and the strict comparison below keeps the first
  // of equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run ? run : 1;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // A piece before the run has already written its ":", so one more completes the "::".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    // Testing for an empty piece makes the loop run once for 0, which gives "0".
    for (unsigned v = address[i]; piece.empty() || v; v >>= 4)
      piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string lower = domain;
    for (char& c : lower) c = static_cast<char>(ascii_lower(c));
    return lower;
  }
  auto result = uts46_to_ascii(domain);
  // The URL parser tests for an empty host only before conversion, so a name that converts to
  // nothing must fail here.
  if (!result || result->empty()) return fail(kInvalidIdn);
  return *result;
}

Result<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail(kInvalidDomainCharacter);
    append_percent_encoded(out, c, EncodeSet::kC0Control);
  }
  return out;
}

}  // namespace

Result<std::string> parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // Also refuses a lone "[", so there are two brackets for `substr` to cut off.
    if (input.back() != ']') return fail(kInvalidIpv6);
    auto address = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return serialize_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input);
  std::string domain = lossy_utf8(percent_decode(to_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (unsigned char c : *ascii) {
    // Sees the decoded name, so "a%2Fb" fails because of its "/".
    if (is_forbidden_domain_code_point(c)) return fail(kInvalidDomainCharacter);
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace kavelo::url::detail
