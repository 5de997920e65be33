// The launcher program: the host assembled on the desktop shell, one per user. The command line is
// read for "--version" only (a test build's shell also looks for its WebDriver switch,
// "--automation").
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/launcher_program.h"
#include "host/launcher_instance.h"
#include "host/startup.h"
#include "shell/desktop_shell.h"

using namespace kavelo;

int main(int argc, char** argv) {
  // Answered without a display, so that an installation can be checked from a terminal.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s\n", app::version_line().c_str());
    return 0;
  }
  // A launcher already running for this user reveals its main window, and this start ends before
  // it opens a window or a tray icon of its own.
  auto instance = host::LauncherInstance::claim(host::launcher_instance_folder());
  if (!instance)
    host::exit_with_fatal_error("error while running the launcher: " + instance.error());
  if (!*instance) return 0;

  auto made = shell::make_desktop_shell(app::launcher_shell_config());
  if (!made) host::exit_with_fatal_error("error while running the launcher: " + made.error());

  const int code = app::run_launcher_program(**made, **instance, host::exit_with_fatal_error);
  // Nothing is shut down beyond the shell: module workers, their relay threads and unfinished
  // tasks are left as they are, so the process ends here without running destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}
