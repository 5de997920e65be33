#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavelo::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::vector<std::string> build;        // metadata, ignored for precedence

  // The normal form: "1.2.3-rc.1+abc".
  std::string text() const;
};

// Parses a version; any leading "v" characters are dropped first ("v1.2.3" reads as "1.2.3").
Result<Version> parse_version(std::string_view text);

// Precedence: numbers compared as numbers, a pre-release below its release, numeric identifiers
// below alphanumeric ones and compared as numbers, a shorter identifier list below a longer one
// with the same start. Build metadata does not count.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace kavelo::update
