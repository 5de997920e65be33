#include "dashboard/dashboard_window.h"

#include <algorithm>

#include "dashboard/session_bridge.h"
#include "host/window_lifecycle.h"
#include "host/window_state.h"
#include "url/transport_rule.h"
#include "url/url.h"

namespace kavelo::dashboard {

namespace {

constexpr char kTitle[] = "카벨로";
constexpr shell::LogicalSize kDefaultSize{1280, 860};
constexpr shell::LogicalSize kMinimumSize{960, 600};

// The stored size and position where the store has them, else the default size, centred. The
// size never goes below the window's minimum.
void place(shell::WindowSpec& spec) {
  auto stored = host::load_window_state(kWindowLabel);
  spec.inner_size = stored ? shell::LogicalSize{stored->w, stored->h} : kDefaultSize;
  spec.inner_size.width = std::max(spec.inner_size.width, kMinimumSize.width);
  spec.inner_size.height = std::max(spec.inner_size.height, kMinimumSize.height);
  if (stored && stored->has_position()) {
    spec.placement = shell::LogicalPosition{*stored->x, *stored->y};
  } else {
    spec.placement = shell::Centered{};
  }
}

}  // namespace

Status open_dashboard(shell::Shell& shell, const std::string& url, const std::string& token) {
  if (auto existing = shell.find_window(kWindowLabel)) {
    // Bringing the window forward is best effort; its page is left as it is.
    host::reveal_window(*existing);
    return {};
  }

  auto parsed = url::parse(url);
  if (!parsed) return fail("url: " + parsed.error());
  // The window's bridge sends the token to the page's origin, so that origin is held to the rule
  // for everything that carries the token, before a window with the token in it exists.
  if (auto allowed = url::transport_allowed(*parsed); !allowed) {
    return fail("url: refused " + parsed->href() + ": " + allowed.error());
  }

  shell::WindowSpec spec;
  spec.label = std::string(kWindowLabel);
  spec.title = kTitle;
  spec.content = shell::ExternalUrl{parsed->href()};
  spec.min_inner_size = kMinimumSize;
  place(spec);
  spec.visible = true;
  spec.init_scripts = {compose_session_bridge(token, *parsed)};
  spec.page_bridge = false;

  if (auto created = shell.create_window(spec); !created) return fail("window: " + created.error());
  return {};
}

}  // namespace kavelo::dashboard
