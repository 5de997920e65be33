#include "update/transport_policy.h"

#include "url/url.h"

namespace kavelo::update {

namespace {

// True for a host name that always means this machine: "localhost", an IPv4 address in
// 127.0.0.0/8 or the IPv6 loopback address (written "[::1]").
bool is_loopback_hostname(std::string_view hostname) {
  // The parser serialises hosts canonically: lower-case names, dotted-decimal IPv4 and
  // compressed IPv6, so each loopback form has exactly one spelling here.
  if (hostname == "localhost" || hostname == "[::1]") return true;
  // A host that ends in a number is always read as IPv4, so these are 127.0.0.0/8 addresses.
  return hostname.starts_with("127.") &&
         hostname.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

Result<std::string> checked_update_url(std::string_view text) {
  auto url = kavelo::url::parse(text);
  if (!url) return fail("invalid URL " + std::string(text) + ": " + url.error());
  if (url->scheme() == "https") return url->href();
  if (url->scheme() != "http") {
    return fail("refused URL " + url->href() + ": only http and https are used");
  }
  if (!is_loopback_hostname(url->hostname())) {
    return fail("refused URL " + url->href() + ": plain http only to a loopback host");
  }
  return url->href();
}

}  // namespace kavelo::update
