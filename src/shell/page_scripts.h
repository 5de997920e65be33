#pragma once
// Scripts the shell itself puts into pages. Each is written once here; a backend supplies only
// its transport, a JavaScript expression placed where the script says TRANSPORT.
#include <string>
#include <string_view>

namespace kavelo::shell {

// Link interception, in the embedded page only (the main window): once the document is interactive,
// a click inside an `a` whose href starts with "http://", "https://", "mailto:" or "tel:" and whose
// target is "_blank" is handed to the default handler (the host checks the link again) and the
// navigation is cancelled. Every other click is left alone. TRANSPORT is a function expression
// `(href) => void` that asks the shell to open the link, or null where the page has no way to ask.
inline constexpr std::string_view kLinkInterceptionScript = R"JS((function (openLink) {
  "use strict";
  if (!openLink) return;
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
    openLink(href);
  }
  function attach() { document.addEventListener("click", onClick, true); }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", attach, { once: true });
  } else {
    attach();
  }
})(TRANSPORT);
)JS";

// `script` with its TRANSPORT placeholder (the last one) replaced by `transport`.
inline std::string with_transport(std::string_view script, std::string_view transport) {
  std::string result(script);
  constexpr std::string_view kPlaceholder = "TRANSPORT";
  result.replace(result.rfind(kPlaceholder), kPlaceholder.size(), transport);
  return result;
}

// The link interception script over `transport`.
inline std::string link_interception_script(std::string_view transport) {
  return with_transport(kLinkInterceptionScript, transport);
}

}  // namespace kavelo::shell
