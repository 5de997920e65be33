#pragma once
// Where the launcher's requests may go when they carry the agent token or fetch its updates:
// https anywhere, plain http only to this machine (a loopback host: "localhost" and the names
// under it, 127.0.0.0/8 or [::1]), so that neither a token nor an update travels in the clear over
// a real network. The reference service and the tests on loopback keep working.
#include <string>
#include <string_view>

#include "core/result.h"
#include "url/url.h"

namespace kavelo::url {

// Nothing when `url` may be used; otherwise why not: "only http and https are used" or "plain
// http only to a loopback host".
Status transport_allowed(const Url& url);

// The same for a URL text, which must also parse as an absolute URL (else the parser's text).
Status transport_allowed(std::string_view text);

}  // namespace kavelo::url
