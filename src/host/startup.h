#pragma once
// The launcher's start-up on a shell: the host's handlers are registered, the main window is
// created hidden, and once the event loop runs the setup step restores and shows the main window,
// starts the self-update on a thread of its own and builds the tray.
#include <functional>
#include <string_view>

#include "host/command_dispatcher.h"
#include "shell/shell.h"

namespace kavelo::host {

// Starts the self-update on a new thread that nobody joins; false when no thread could be
// created.
using UpdateStarter = std::function<bool()>;

// Ends the process after a start-up failure that leaves nothing to run: the text goes to
// standard error. Replaceable so that tests can watch it.
using FatalHandler = std::function<void(std::string_view text)>;
[[noreturn]] void exit_with_fatal_error(std::string_view text);

// The main window as configured: label "main", the embedded index page, title, 1040 by 720
// with a minimum of 760 by 520, the system's placement, created hidden, with the page bridge.
shell::WindowSpec main_window_spec();

// Runs once the loop is ready: restore and show the main window, start the self-update, build
// the tray, in that order. Fails only when the tray cannot be built; a thread that cannot be
// started is fatal ("failed to spawn thread").
Status setup_step(shell::Shell& shell, const UpdateStarter& start_update,
                  const FatalHandler& fatal);

// The whole life of the launcher on `shell`; answers the process exit code. A main window that
// cannot be created and a failed setup step are fatal, the latter as "Failed to setup app: error
// encountered during setup hook: " and the error. `running`, when given, runs on the UI thread
// once the setup step has succeeded (the main window shown, the tray built): from then on later
// starts of the launcher may be answered (launcher_instance.h). `services` and `shell` live
// until this returns.
int run_launcher(shell::Shell& shell, HostServices& services, const UpdateStarter& start_update,
                 const FatalHandler& fatal = exit_with_fatal_error,
                 const std::function<void()>& running = {});

}  // namespace kavelo::host
