/*
 * Builds the script that runs the channel inside a page and translates the JSON texts crossing it.
 * A page's call is posted under a number, read by read_page_post into a BridgeCall, and answered
 * by a reply_post text with the same number, which settles the waiting promise. No state is kept
 * on this side: calls still open live in the page's own map.
 */
#include "shell/message_channel.h"

#include "core/json.h"
#include "shell/navigation.h"

namespace kavelo::shell {

namespace {

// DELIVERY_BODY is replaced by the delivery function's body. A batch arrives as a string, a reply
// as an object; whatever else arrives is not the host's and is ignored.
constexpr std::string_view kChannelScript = R"JS((function (webview, deliver) {
  "use strict";
  if (!webview || window.__kaveloChannel) return;
  const post = webview.postMessage.bind(webview);
  const waiting = new Map();
  let nextCall = 1;
  webview.addEventListener("message", function (event) {
    const data = event.data;
    if (typeof data === "string") {
      let took = -1;
      try {
        const value = deliver(data);
        if (typeof value === "number") took = value;
      } catch (e) {
        console.error(e);
      }
      post({ delivered: took });
      return;
    }
    if (!data || typeof data !== "object" || typeof data.reply !== "number") return;
    const settle = waiting.get(data.reply);
    if (!settle) return;
    waiting.delete(data.reply);
    settle(String(data.text));
  });
  Object.defineProperty(window, "__kaveloChannel", {
    value: Object.freeze({
      call: function (text) {
        return new Promise(function (resolve) {
          const call = nextCall++;
          waiting.set(call, resolve);
          post({ call: call, text: String(text) });
        });
      },
      openLink: function (href) { post({ open: String(href) }); },
    }),
  });
})(window.chrome && window.chrome.webview, function (events) { DELIVERY_BODY });
)JS";

}  // namespace

std::string message_channel_script(std::string_view delivery_function) {
  std::string script(kChannelScript);
  constexpr std::string_view kPlaceholder = "DELIVERY_BODY";
  // The body goes in unescaped, so it must be valid JavaScript statements that read the batch from
  // `events`; the number it returns is posted back as "delivered".
  script.replace(script.find(kPlaceholder), kPlaceholder.size(), delivery_function);
  return script;
}

std::string message_channel_bridge_transport() {
  // The channel is looked up once, when this expression is evaluated, so the channel script must
  // have run before it.
  return "((channel) => (text) => channel.call(text))(window.__kaveloChannel)";
}

std::string message_channel_link_transport() {
  // A null transport makes the link interception script return before it attaches its click
  // listener.
  return "((channel) => channel ? (href) => channel.openLink(href) : null)"
         "(window.__kaveloChannel)";
}

std::string top_frame_only(std::string_view script) {
  // window.top cannot be redefined by a page, and comparing it works across origins.
  return "if (window.top === window) {\n" + std::string(script) + "\n}\n";
}

PagePost read_page_post(std::string_view json) {
  const Json post = Json::parse(json, nullptr, false);
  // Malformed JSON gives a discarded value instead of an exception, and so fails is_object. The
  // key count is exact: {"open": "x", "more": 1} has two keys without "call" and is ignored.
  if (!post.is_object() || post.size() != (post.contains("call") ? 2u : 1u)) return {};
  if (post.contains("call")) {
    const Json& call = post["call"];
    if (!call.is_number_integer() || !post.contains("text") || !post["text"].is_string()) {
      return {};
    }
    return BridgeCall{call.get<std::int64_t>(), post["text"].get<std::string>()};
  }
  // Whole and fractional numbers both count, so -1 and 2.5 are each read as a double.
  if (post.contains("delivered")) {
    const Json& ms = post["delivered"];
    if (!ms.is_number()) return {};
    return BatchHandled{ms.get<double>()};
  }
  if (post.contains("open") && post["open"].is_string()) {
    return OpenLinkRequest{post["open"].get<std::string>()};
  }
  return {};
}

std::string reply_post(std::int64_t call, std::string_view text) {
  Json reply = Json::object();
  // The number must stay a JSON number: the page drops a reply whose "reply" has another type.
  reply["reply"] = call;
  reply["text"] = std::string(text);
  return to_json_text(reply);
}

bool accepts_page_message(bool bridged_window, std::string_view source,
                          std::string_view page_origin) {
  return bridged_window && is_on_origin(source, page_origin);
}

}  // namespace kavelo::shell
