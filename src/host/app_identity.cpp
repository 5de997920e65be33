#include "host/app_identity.h"

#include <algorithm>

namespace kavelo::host {

namespace {

// Everything the page may ask of the shell itself. Window and webview operations are queries
// only: the page cannot create, move, resize, show, hide or close windows, and it has no
// updater, process or confirmation-dialog operation.
constexpr std::string_view kAllowed[] = {
    // application information
    "app.version",
    "app.shell_version",
    "app.identifier",
    "app.bundle_type",
    "app.supports_multiple_windows",
    "app.add_listener",
    "app.remove_listener",
    // events
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    // paths
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    // windows: queries and the title bar's maximize toggle
    "window.title",
    "window.theme",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    "window.monitor_from_point",
    "window.cursor_position",
    "window.is_visible",
    "window.is_focused",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_fullscreen",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_closable",
    "window.is_minimizable",
    "window.is_maximizable",
    "window.is_enabled",
    "window.is_always_on_top",
    "window.list",
    "window.toggle_maximize_internal",
    // webviews
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools_internal",
    // images
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    "menu.popup",
    // tray
    "tray.find",
    "tray.remove",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    // resources
    "resources.close",
    // dialogs: message, open and save (no confirmation or question dialogs)
    "dialog.message",
    "dialog.open",
    "dialog.save",
    // shell-open
    "shell.open",
};

}  // namespace

std::span<const std::string_view> builtin_allow_list() {
  return kAllowed;
}

bool is_builtin_allowed(std::string_view operation) {
  return std::ranges::find(kAllowed, operation) != std::end(kAllowed);
}

std::string builtin_refusal_text(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace kavelo::host
