/*
 * Carries window geometry from one run to the next and routes the tray to the main window. Closing
 * a window stores its size and position in logical units under its label; start-up loads the main
 * window's record and applies it before showing. Because closing the main window only hides it,
 * the tray click and menu both lead to the same reveal function to bring it back.
 */
#include "host/window_lifecycle.h"

#include "host/app_identity.h"

namespace kavelo::host {

std::optional<WindowState> current_window_state(shell::Window& window) {
  const double scale = window.scale_factor().value_or(1.0);
  auto size = window.inner_size();
  if (!size) return std::nullopt;
  // Dividing makes the record independent of the display's scale: 1560 by 1080 physical pixels at
  // 1.5 are stored as 1040 by 720.
  WindowState state{.w = static_cast<double>(size->width) / scale,
                    .h = static_cast<double>(size->height) / scale,
                    .x = std::nullopt,
                    .y = std::nullopt};
  if (auto position = window.outer_position()) {
    state.x = static_cast<double>(position->x) / scale;
    state.y = static_cast<double>(position->y) / scale;
  }
  return state;
}

shell::CloseResponse handle_close_request(shell::Window& window) {
  // When the size can't be read nothing is written, so an earlier record stays.
  if (auto state = current_window_state(window)) save_window_state(window.label(), *state);
  if (window.label() == kMainWindowLabel) {
    (void)window.hide();
    return shell::CloseResponse::kKeepOpen;
  }
  return shell::CloseResponse::kClose;
}

void restore_and_show_main_window(shell::Shell& shell) {
  auto main = shell.find_window(kMainWindowLabel);
  if (!main) return;
  // A record under 400 by 300 loads as nothing, and the window keeps the size it was created with.
  if (auto state = load_window_state(kMainWindowLabel)) {
    (void)main->set_inner_size({state->w, state->h});
    if (state->has_position()) (void)main->set_outer_position({*state->x, *state->y});
  }
  (void)main->show();
}

void reveal_window(shell::Window& window) {
  (void)window.show();
  (void)window.restore();
  (void)window.focus();
}

void reveal_main_window(shell::Shell& shell) {
  if (auto main = shell.find_window(kMainWindowLabel)) reveal_window(*main);
}

void handle_tray_event(shell::Shell& shell, const shell::TrayEvent& event) {
  // Acting on the release alone keeps one click, press and release, from revealing twice.
  if (event.kind == shell::TrayEvent::Kind::kClick && event.button == shell::MouseButton::kLeft &&
      event.state == shell::ButtonState::kUp) {
    reveal_main_window(shell);
  }
}

void handle_menu_event(shell::Shell& shell, std::string_view id) {
  if (id == kTrayShowId) {
    reveal_main_window(shell);
  } else if (id == kTrayQuitId) {
    shell.exit(0);
  }
}

Status build_tray(shell::Shell& shell) {
  // Both callbacks hold the shell by reference, so it must outlive the tray's use of them.
  shell::TraySpec spec{
      .icon = {window_icon_rgba(), kWindowIconSize, kWindowIconSize},
      .tooltip = std::string(kTrayTooltip),
      .menu = {},
      .menu_on_left_click = false,
      // Where the icon reports only an activation, not a left click, that activation reveals
      // the main window as the left click does.
      .activation_item = std::string(kTrayShowId),
      .on_event = [&shell](const shell::TrayEvent& event) { handle_tray_event(shell, event); },
      .on_menu = [&shell](std::string_view id) { handle_menu_event(shell, id); },
  };
  for (const auto& item : kTrayMenu)
    spec.menu.push_back({std::string(item.id), std::string(item.text)});
  return shell.create_tray(std::move(spec));
}

}  // namespace kavelo::host
