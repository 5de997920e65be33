// The launcher program on Windows (kavelo.exe, a windowed program: no console opens): the host
// assembled on the Win32 + WebView2 shell, one per user. The command line is read for "--version"
// only. Failures that end the launcher are shown in a message box as well as written to standard
// error, since nobody sees a windowed program's standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/launcher_program.h"
#include "core/program_arguments.h"
#include "host/launcher_instance.h"
#include "shell/desktop_shell.h"
#include "shell/user_notice_win.h"

using namespace kavelo;

namespace {

[[noreturn]] void end_with_failure(std::string_view text) {
  shell::tell_user_of_failure(text);
  std::_Exit(101);
}

}  // namespace

int wmain(int, wchar_t**) {
  const std::vector<std::string> arguments = program_arguments(0, nullptr);
  if (arguments.size() == 2 && arguments[1] == "--version") {
    std::printf("%s\n", app::version_line().c_str());
    return 0;
  }
  // First the runtime: without it there is nothing to show, and the user is told what to install
  // before any window, tray icon or claim on the launcher exists.
  auto made = shell::make_desktop_shell(app::launcher_shell_config());
  if (!made) end_with_failure(made.error());

  // A launcher already running for this user reveals its main window, and this start ends before
  // it opens a window or a tray icon of its own.
  auto instance = host::LauncherInstance::claim(host::launcher_instance_folder());
  if (!instance) end_with_failure("error while running the launcher: " + instance.error());
  if (!*instance) return 0;

  const int code = app::run_launcher_program(**made, **instance, end_with_failure);
  // As on Linux: nothing is shut down beyond the shell, and module workers keep running.
  std::fflush(nullptr);
  std::_Exit(code);
}
