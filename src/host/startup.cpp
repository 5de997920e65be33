/*
 * Brings the launcher up in a fixed order: the close handler and page bridge are registered before
 * the main window is created, so that window never exists without them. The remaining work waits
 * inside the callback given to the shell's run. Failures go through the caller's fatal handler,
 * and since a replaced one may return, each path still ends with a code or status.
 */
#include "host/startup.h"

#include <cstdio>
#include <cstdlib>

#include "host/app_identity.h"
#include "host/page_bridge.h"
#include "host/window_lifecycle.h"

namespace kavelo::host {

void exit_with_fatal_error(std::string_view text) {
  // The view need not end in a NUL, so the precision bounds what is read.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // Skips static destructors and atexit handlers, and need not flush streams, hence the flush
  // above.
  std::_Exit(101);
}

shell::WindowSpec main_window_spec() {
  return shell::WindowSpec{
      .label = std::string(kMainWindow.label),
      .title = std::string(kMainWindow.title),
      .content = shell::EmbeddedPage{std::string(kMainWindow.page)},
      .inner_size = {static_cast<double>(kMainWindow.width),
                     static_cast<double>(kMainWindow.height)},
      .min_inner_size = shell::LogicalSize{static_cast<double>(kMainWindow.min_width),
                                           static_cast<double>(kMainWindow.min_height)},
      .placement = shell::DefaultPlacement{},
      .visible = kMainWindow.visible_at_creation,
      .init_scripts = {},
      .page_bridge = true,
  };
}

Status setup_step(shell::Shell& shell, const UpdateStarter& start_update,
                  const FatalHandler& fatal) {
  restore_and_show_main_window(shell);
  // If the handler returns, the tray is still built and its status decides the step.
  if (!start_update()) fatal("failed to spawn thread");
  return build_tray(shell);
}

int run_launcher(shell::Shell& shell, HostServices& services, const UpdateStarter& start_update,
                 const FatalHandler& fatal, const std::function<void()>& running) {
  // The window-event handler, then the command bridge; the shell itself provides link opening
  // and the dialogs.
  shell.set_close_request_handler(handle_close_request);
  shell.set_page_bridge(make_page_bridge(shell, services));
  if (auto main = shell.create_window(main_window_spec()); !main) {
    fatal("error while running the launcher: " + main.error());
    // The same code the default handler exits with.
    return 101;
  }
  return shell.run([&]() -> Status {
    auto status = setup_step(shell, start_update, fatal);
    if (!status) {
      fatal("Failed to setup app: error encountered during setup hook: " + status.error());
    } else if (running) {
      running();
    }
    return status;
  });
}

}  // namespace kavelo::host
