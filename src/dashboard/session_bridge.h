#pragma once
// The session bridge: a small script run at the start of every page load in the dashboard
// window's top frame. It trades the agent token for a browser session on the dashboard's own
// origin, once per window, and then reloads the start page signed in.
#include <string>
#include <string_view>

#include "url/url.h"

namespace kavelo::dashboard {

// Where the bridge posts the token, on the page's own origin.
inline constexpr std::string_view kWebSessionPath = "/api/v1/agent/web-session";
// The session-storage item that marks a window as bridged (or bridging).
inline constexpr std::string_view kBridgedItem = "__kavelo_bridged";

// The script for a window opened at `opened_url`. It acts only on pages of that URL's origin
// (never when the origin is opaque). The token is embedded as a JavaScript string literal, so
// any text arrives unchanged and cannot end the string.
std::string compose_session_bridge(std::string_view token, const url::Url& opened_url);

}  // namespace kavelo::dashboard
