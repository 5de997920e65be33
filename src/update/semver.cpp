/*
 * Turns version texts into numbers and identifier lists, and orders two such versions. Parsing
 * cuts the text from its right end: build metadata goes first, then the pre-release, and what
 * remains must be exactly three numbers. It refuses empty identifiers and, in a pre-release,
 * numeric ones with leading zeros; the comparison relies on that to order digit strings without
 * converting them.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace kavelo::update {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part without leading zeros that fits 64 bits.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  // An empty part, as in "1..3", is refused here too, because is_all_digits is false for empty
  // text.
  if (!is_all_digits(text)) return fail("invalid " + std::string(what) + " number");
  if (text.size() > 1 && text[0] == '0') {
    return fail("leading zero in " + std::string(what) + " number");
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text is all digits by now, so what can still fail is the range: 18446744073709551615
  // passes, 18446744073709551616 does not.
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail(std::string(what) + " number too large");
  }
  return value;
}

// Keeps empty parts: "a..b" gives three and an empty text gives one, which is how the callers
// notice stray dots. The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// `numeric_rule` refuses leading zeros in all-digit identifiers. It is on for pre-releases and off
// for build metadata, so "1.0.0+001" parses and "1.0.0-001" does not; "0" and "0a" pass either
// way.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rule,
                                                   std::string_view what) {
  std::vector<std::string> identifiers;
  for (auto part : split(text, '.')) {
    if (part.empty()) return fail("empty " + std::string(what) + " identifier");
    if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return fail("invalid character in " + std::string(what));
    }
    if (numeric_rule && part.size() > 1 && part[0] == '0' && is_all_digits(part)) {
      return fail("leading zero in " + std::string(what) + " identifier");
    }
    identifiers.emplace_back(part);
  }
  return identifiers;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = is_all_digits(a);
  bool b_numeric = is_all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros, the longer digit string is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length, character order is number order: "12" is below "19". Nothing is converted,
    // so identifiers too long for 64 bits compare as well.
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Two alphanumeric identifiers compare by character code, so "RC" is below "alpha".
  return a.compare(b) <=> 0;
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += '.';
    text += part;
  }
  return text;
}

}  // namespace

std::string Version::text() const {
  std::string text =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + join(pre_release);
  if (!build.empty()) text += '+' + join(build);
  return text;
}

Result<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return fail("empty version");
  Version version;

  // Build metadata is removed first because it may hold hyphens: in "1.0.0+a-b" the hyphen must
  // not start a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false, "build metadata");
    if (!build) return fail(build.error());
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first hyphen splits: "1.0.0-x-y" has the single identifier "x-y".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true, "pre-release");
    if (!pre) return fail(pre.error());
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }

  auto numbers = split(text, '.');
  if (numbers.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto number = parse_number(numbers[i], names[i]);
    if (!number) return fail(number.error());
    *fields[i] = *number;
  }
  return version;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto count = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // The shared identifiers are all equal here, so the count decides: 1.0.0-rc is below 1.0.0-rc.1.
  // Two releases both have empty lists and come out equal.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace kavelo::update
