#pragma once
// The page bridge over a webview whose channel carries one-way messages only (WebView2's
// `window.chrome.webview`: postMessage from the page, posted messages back). Portable: the script
// the page gets, and the rules for what the page posts and what the host posts back; the Windows
// shell only moves the texts.
//
// On the wire, page to host, each message is a JSON object:
//   {"call": n, "text": t}    a bridge message t, to be answered once
//   {"delivered": ms}         the page handled the oldest batch of events in flight, in ms
//                             (-1 when it could not tell)
//   {"open": href}            the link interception asks for the default handler
// and host to page:
//   {"reply": n, "text": t}   the answer to call n, posted as JSON
//   a string                  one batch of events (a JSON array as text), posted as a string, so
//                             that the page parses it once, in the delivery function
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavelo::shell {

// The channel's page side: defines the transport the bridge script and the link interception use,
// settles calls with their replies and hands event batches to the delivery function (the body of
// PageBridgeConfig::delivery_function, whose value is posted back as "delivered"). The webview's
// channel object is taken once, before the page's own scripts run, so page code cannot swap it.
std::string message_channel_script(std::string_view delivery_function);

// The transports over that channel, as JavaScript function expressions: `(text) => Promise<text>`
// for the page bridge, `(href) => void` for the link interception.
std::string message_channel_bridge_transport();
std::string message_channel_link_transport();

// `script` as an init script that runs in the top-level frame only: webviews that run their
// document-creation scripts in every frame (WebView2 does) then skip it inside frames.
std::string top_frame_only(std::string_view script);

struct BridgeCall {
  std::int64_t call = 0;
  std::string text;
};
struct BatchHandled {
  double page_ms = -1;  // negative: the page could not tell
};
struct OpenLinkRequest {
  std::string href;
};
// What a page posted; std::monostate for anything else, which is ignored.
using PagePost = std::variant<std::monostate, BridgeCall, BatchHandled, OpenLinkRequest>;

// Reads a message the page posted, given as the JSON text the webview hands over.
PagePost read_page_post(std::string_view json);

// The reply to a call, as the JSON text to post to the page.
std::string reply_post(std::int64_t call, std::string_view text);

// Whether a page's message counts: only from a window that carries the bridge, and only while its
// top-level document is on the embedded origin. `source` is the address of the document that
// posted it.
bool accepts_page_message(bool bridged_window, std::string_view source,
                          std::string_view page_origin);

}  // namespace kavelo::shell
