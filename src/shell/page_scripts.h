#pragma once
// Scripts the shell itself puts into pages.
#include <string_view>

namespace kavelo::shell {

// The name of the narrow message handler that only asks the host to open a link.
inline constexpr std::string_view kOpenLinkHandler = "kaveloOpenLink";
// The name of the page bridge's message handler (main window only).
inline constexpr std::string_view kBridgeHandler = "kavelo";

// Link interception, in the embedded page only: once the document is interactive, a click inside an
// `a` whose href starts with "http://", "https://", "mailto:" or "tel:" and whose target is
// "_blank" is handed to the default handler (the host checks the link again) and the navigation is
// cancelled. Every other click is left alone.
inline constexpr std::string_view kLinkInterceptionScript = R"JS((function () {
  "use strict";
  var post = window.webkit && window.webkit.messageHandlers &&
             window.webkit.messageHandlers.kaveloOpenLink;
  if (!post) return;
  function onClick(event) {
    var element = event.target;
    while (element && !(element.tagName && element.tagName.toLowerCase() === "a")) {
      element = element.parentElement;
    }
    if (!element) return;
    var href = element.href;
    if (typeof href !== "string" || href === "") return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href) || element.target !== "_blank") return;
    event.preventDefault();
    post.postMessage(href);
  }
  function attach() { document.addEventListener("click", onClick, true); }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", attach, { once: true });
  } else {
    attach();
  }
})();
)JS";

}  // namespace kavelo::shell
