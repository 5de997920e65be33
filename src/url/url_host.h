#pragma once
// The host parser of the URL parser: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#include <string>
#include <string_view>

#include "core/result.h"

namespace kavelo::url::detail {

// Parses the host text of a URL into its serialised form. `opaque` is set for schemes that are
// not special, whose hosts are kept as written (percent-encoded) rather than read as domains.
Result<std::string> parse_host(std::u32string_view input, bool opaque);

}  // namespace kavelo::url::detail
