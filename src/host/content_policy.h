#pragma once
// The content policy sent with the page document.
#include <string>
#include <string_view>

namespace kavelo::host {

// The policy for the page document, with the script hash source of app.js
// ('sha256-<Base64 digest>') added to script-src. Directives are separated by "; ".
std::string page_content_policy(std::string_view script_hash_source);

}  // namespace kavelo::host
