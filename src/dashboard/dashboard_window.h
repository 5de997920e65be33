#pragma once
// The dashboard window: the service's web dashboard in a window of its own, signed in through
// the session bridge. At most one is open; its size and position live in the window-state store
// under its label.
#include <string>
#include <string_view>

#include "core/external_names.h"
#include "core/result.h"
#include "shell/shell.h"

namespace kavelo::dashboard {

inline constexpr std::string_view kWindowLabel = external_names::kDashboardWindowLabel;

// Brings the open dashboard window forward (shown, restored, focused; `url` and `token` unused),
// or opens a new one at `url` with the session bridge for `token`. Fails with "url: " and the
// parser's text when `url` is not an absolute URL, with "url: refused …" when it is neither https
// nor plain http to a loopback host (the token would travel in the clear), or "window: " and the
// shell's text when the window cannot be created. Callable from any thread.
Status open_dashboard(shell::Shell& shell, const std::string& url, const std::string& token);

}  // namespace kavelo::dashboard
