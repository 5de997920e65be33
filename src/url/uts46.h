#pragma once
// UTS #46 ToASCII for the host parser, with the URL Standard's settings: non-transitional
// processing, bidi and joiner checks on, no STD3 rules, no hyphen or DNS length checks. ICU does
// it on both platforms: Debian's on Linux, the same release cross-built into the Windows layer.
#include <optional>
#include <string>

namespace kavelo::url::detail {

// The ASCII form of a domain (UTF-8), or nothing when the name is not a valid international
// domain name.
std::optional<std::string> uts46_to_ascii(const std::string& domain);

}  // namespace kavelo::url::detail
