#pragma once
// What the launcher programs of every platform wire the same way: the shell's configuration, and
// the host, dashboard and self-update assembled on the desktop shell.
#include <string>

#include "host/launcher_instance.h"
#include "host/startup.h"
#include "shell/shell.h"

namespace kavelo::app {

// The desktop shell's configuration: the program's identity, the embedded page under its private
// origin, the window icon, and the main window as the owner of dialogs.
shell::ShellConfig launcher_shell_config();

// The line "--version" prints: the product name and the version.
std::string version_line();

// The launcher's life on `desktop` once this start holds `instance`: the host's commands, the
// dashboard and the self-update; later starts are answered once the main window is shown.
// `fatal` ends the process after a start-up failure (host/startup.h). Answers the exit code.
int run_launcher_program(shell::Shell& desktop, host::LauncherInstance& instance,
                         const host::FatalHandler& fatal);

}  // namespace kavelo::app
