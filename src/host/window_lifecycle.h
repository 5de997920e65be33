#pragma once
// How the launcher's windows live: the close-request handler (geometry saved; the main window is
// hidden instead of closed), the main window's restore at start-up, bringing the main window
// back, and the tray icon with its menu. All of it runs on the shell's UI thread; every window
// operation is best effort and a failure is ignored.
#include <optional>
#include <string_view>

#include "host/window_state.h"
#include "shell/shell.h"

namespace kavelo::host {

// The window's geometry in logical units: inner size / scale factor, and the outer position
// / scale factor when it can be read. A scale factor that cannot be read counts as 1. Nothing
// when the inner size cannot be read.
std::optional<WindowState> current_window_state(shell::Window& window);

// Saves the window's geometry under its label; then keeps "main" open but hidden and lets every
// other window close.
shell::CloseResponse handle_close_request(shell::Window& window);

// Applies the saved geometry of the main window (size, and position when both x and y were
// saved) and then shows it, saved geometry or not. Does nothing when there is no main window.
void restore_and_show_main_window(shell::Shell& shell);

// Shows the window, restores it if minimized and focuses it, in that order.
void reveal_window(shell::Window& window);

// Reveals the main window as above; does nothing when there is none.
void reveal_main_window(shell::Shell& shell);

// The left button's release on the icon reveals the main window; every other tray event is
// ignored (the right button opens the menu by itself).
void handle_tray_event(shell::Shell& shell, const shell::TrayEvent& event);

// "show" reveals the main window; "quit" ends the application with code 0 (no window state is
// written, module workers keep running); other ids are ignored. Ids are compared exactly.
void handle_menu_event(shell::Shell& shell, std::string_view id);

// The tray icon: the window icon, the tooltip and the menu "열기" / "종료", menu on left click
// off, with the two handlers above. An error here stops start-up.
Status build_tray(shell::Shell& shell);

}  // namespace kavelo::host
