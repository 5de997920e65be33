#include "dashboard/session_bridge.h"

#include "core/json_text.h"

namespace kavelo::dashboard {

namespace {

// One function called at once, so nothing leaks into the page's globals, and every step inside a
// try whose catch ignores the error: a page that breaks storage or fetch loses the bridge, never
// its own scripts. The item is set before the request, so a reload during the exchange does not
// post twice; only a request that got no answer at all clears it for another try.
constexpr std::string_view kTemplate = R"js((function () {
  try {
    if (location.origin !== @ORIGIN@) return;
    var item = @ITEM@;
    if (sessionStorage.getItem(item)) return;
    sessionStorage.setItem(item, "1");
    fetch(@PATH@, {
      method: "POST",
      headers: { "Authorization": "Bearer " + @TOKEN@ }
    }).then(function (response) {
      try {
        if (response.status >= 200 && response.status <= 299) location.replace("/");
      } catch (ignored) {}
    }, function () {
      try {
        sessionStorage.removeItem(item);
      } catch (ignored) {}
    });
  } catch (ignored) {}
})();
)js";

void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string compose_session_bridge(std::string_view token, const url::Url& opened_url) {
  std::string script(kTemplate);
  // An opaque origin equals no page's origin, not even another opaque one ("null"), so JavaScript
  // null stands in for it and the script never acts.
  replace(script, "@ORIGIN@",
          opened_url.has_tuple_origin() ? js_string_literal(opened_url.origin()) : "null");
  replace(script, "@ITEM@", js_string_literal(kBridgedItem));
  replace(script, "@PATH@", js_string_literal(kWebSessionPath));
  // Last, so that nothing in the token is ever read as a placeholder.
  replace(script, "@TOKEN@", js_string_literal(token));
  return script;
}

}  // namespace kavelo::dashboard
