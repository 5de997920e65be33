/*
 * Parses a URL and puts the parsed form through the shared transport rule; the text returned comes
 * from the same parsed URL the rule judged.
 */
#include "update/transport_policy.h"

#include "url/transport_rule.h"
#include "url/url.h"

namespace kavelo::update {

Result<std::string> checked_update_url(std::string_view text) {
  auto url = kavelo::url::parse(text);
  if (!url) return fail("invalid URL " + std::string(text) + ": " + url.error());
  if (auto allowed = kavelo::url::transport_allowed(*url); !allowed) {
    return fail("refused URL " + url->href() + ": " + allowed.error());
  }
  return url->href();
}

}  // namespace kavelo::update
