#include "url/transport_rule.h"

namespace kavelo::url {

namespace {

// True for a host name that always means this machine: "localhost" and the names under it (which
// both the HTTP client and the webview answer with loopback addresses themselves, never asking
// the network), 127.0.0.0/8 and [::1]. The parser serialises hosts canonically (lower-case
// names, dotted-decimal IPv4, compressed IPv6), so each form has exactly one spelling here.
bool is_loopback_hostname(std::string_view hostname) {
  if (hostname == "localhost" || hostname.ends_with(".localhost") || hostname == "[::1]") {
    return true;
  }
  // A host that ends in a number is always read as IPv4, so these are 127.0.0.0/8 addresses.
  return hostname.starts_with("127.") &&
         hostname.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

Status transport_allowed(const Url& url) {
  if (url.scheme() == "https") return {};
  if (url.scheme() != "http") return fail("only http and https are used");
  if (!is_loopback_hostname(url.hostname())) return fail("plain http only to a loopback host");
  return {};
}

Status transport_allowed(std::string_view text) {
  auto url = parse(text);
  if (!url) return fail(url.error());
  return transport_allowed(*url);
}

}  // namespace kavelo::url
