#include "host/content_policy.h"

#include "host/app_identity.h"

namespace kavelo::host {

std::string page_content_policy(std::string_view script_hash_source) {
  // The command bridge is a script message handler of the webview with no address of its own, so
  // the sources that would name the bridge name the page's own scheme and origin. Listing them
  // explicitly keeps the page's files allowed even where 'self' does not match a private scheme.
  const std::string bridge = std::string(kPageScheme) + ": " + std::string(kPageOrigin);
  // With a hash source present, browsers ignore 'unsafe-inline' for scripts: only app.js runs,
  // inline scripts do not. Styles keep 'unsafe-inline' with no nonce or hash, so the style
  // element and style attributes (also in markup the script inserts) apply.
  return "default-src 'self' " + bridge + "; script-src 'self' 'unsafe-inline' " +
         std::string(script_hash_source) +
         "; style-src 'self' 'unsafe-inline'"
         "; img-src 'self' data: blob: https:"
         "; font-src 'self' data:"
         "; connect-src 'self' " +
         bridge +
         " https: http://localhost:* http://127.0.0.1:*"
         "; frame-src 'none'"
         "; frame-ancestors 'none'"
         "; base-uri 'self'"
         "; form-action 'self'";
}

}  // namespace kavelo::host
