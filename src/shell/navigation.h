#pragma once
// Where a page may go: which links the default handler receives, what counts as the embedded
// origin, and the verdict on a navigation a page starts. Portable rules; a backend only asks.
#include <string_view>

namespace kavelo::shell {

// The default handler receives only "mailto:" or "tel:" followed by a word character, or
// "http://" / "https://" followed by a word character. Word characters: ASCII letters, digits, _.
inline bool is_openable_link(std::string_view url) {
  auto word_char_after = [&](std::string_view prefix) {
    if (!url.starts_with(prefix) || url.size() == prefix.size()) return false;
    const unsigned char c = static_cast<unsigned char>(url[prefix.size()]);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  return word_char_after("mailto:") || word_char_after("tel:") || word_char_after("http://") ||
         word_char_after("https://");
}

// True when `url` is on `origin` (scheme://host[:port]): the origin itself, or followed by "/",
// "?" or "#". "kavelo://localhost.example/" is not on "kavelo://localhost".
inline bool is_on_origin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

struct NavigationRequest {
  std::string_view target;      // the address asked for
  bool new_window = false;      // the page asked for a new browser window (target "_blank", ...)
  bool user_gesture = false;    // a click or key press started it
  bool bridged_window = false;  // the window carries the page bridge
};

enum class NavigationVerdict {
  kProceed,          // the page's own web view loads it
  kRefuse,           // nothing happens
  kOpenWithDefault,  // refused here; the link goes to the default handler (open_link checks it)
};

// The launcher opens no browser windows of its own, and a bridged window's page never leaves the
// embedded origin: such a navigation is refused, and handed to the default handler when the user
// asked for it. Any other navigation proceeds.
inline NavigationVerdict navigation_verdict(const NavigationRequest& request,
                                            std::string_view page_origin) {
  const bool leaves_the_window =
      request.new_window || (request.bridged_window && !is_on_origin(request.target, page_origin));
  if (!leaves_the_window) return NavigationVerdict::kProceed;
  return request.user_gesture ? NavigationVerdict::kOpenWithDefault : NavigationVerdict::kRefuse;
}

}  // namespace kavelo::shell
