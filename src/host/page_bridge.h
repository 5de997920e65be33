#pragma once
// The page bridge: how the embedded page reaches the host. The page gets `window.kavelo`:
//
//   invoke(command, args) -> Promise   resolved with the result, rejected with the error text
//   listen(event, handler) -> Promise  of an unlisten function; handler({event, payload})
//   version() -> Promise               of the launcher's version text
//
// On the wire every call is one JSON text {"id": n, "cmd": name, "args": {...}} and every answer
// {"id": n, "ok": value} or {"id": n, "error": text}; the page parses answers as JSON and never
// evaluates them. Events reach the page in batches: one JSON array of {"event", "payload"} per
// delivery, each listener called once per event, in order. The shell only carries the text.
//
// Who may call: only the main window's page while it is on the embedded origin. Names with a dot
// are the shell's own operations ("event.listen"), allowed only when on the allow-list; the other
// names are the host's commands (core/page_protocol.h).
#include <string>
#include <string_view>

#include "host/command_dispatcher.h"
#include "shell/shell.h"

namespace kavelo::host {

// The script that defines window.kavelo over `transport`, a JavaScript function expression
// `(text) => Promise<text>` (Shell::bridge_transport()).
std::string page_bridge_script(std::string_view transport);

// The body of the function that hands a batch of events (its argument `events`, a JSON array as
// text) to the page's listeners. Its value is the number of milliseconds the page spent on the
// batch.
inline constexpr std::string_view kEventDeliveryFunction =
    "return window.__kaveloBridge ? window.__kaveloBridge.deliver(events) : -1;";

// True when `url` is on the embedded page's origin (scheme, host and port all equal).
bool is_embedded_origin(std::string_view url);

// Handles one message from a page and answers it through `reply` exactly once (later, from a
// task thread, for asynchronous commands and dialogs).
void handle_page_message(const shell::PageMessage& message, shell::PageReply reply,
                         shell::Shell& shell, HostServices& services);

// The bridge as the shell is configured with it. `shell` and `services` must outlive the shell's
// use of it.
shell::PageBridgeConfig make_page_bridge(shell::Shell& shell, HostServices& services);

}  // namespace kavelo::host
