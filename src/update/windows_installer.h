#pragma once
// The Windows hand-over, composed here and started by the Windows layer: which installer a
// package carries and the command line that runs it quietly and restarts the launcher after.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavelo::update {

enum class WindowsInstallerKind { kSetupProgram, kInstallerDatabase };

struct WindowsInstaller {
  WindowsInstallerKind kind;
  std::string file_name;  // what to call it in the fresh temporary folder
  std::string contents;
};

// A setup program, an installer database, or a ZIP archive holding one of them (its first entry
// whose name ends in ".exe" or ".msi"); anything else fails.
Result<WindowsInstaller> windows_installer_from_package(std::string_view package);

struct InstallerCommand {
  std::string program;     // started with the system's "open" verb
  std::string parameters;  // its command-line parameters
};

// A setup program runs with "/S /R /UPDATE /ARGS" and the launcher's own arguments; an installer
// database runs through the system installer in `system_folder` with "/i", the package,
// "/quiet", "/promptrestart", "AUTOLAUNCHAPP=True" and the launcher's arguments in LAUNCHAPPARGS.
// Arguments are separated by single spaces and quoted where the system would split them.
InstallerCommand installer_command(WindowsInstallerKind kind, std::string_view installer_path,
                                   std::string_view system_folder,
                                   const std::vector<std::string>& launcher_arguments);

// Windows only (install_win.cpp): writes the installer into a fresh folder under the user's
// temporary folder and starts it through the system's "open" verb in a normal window, with the
// command above. Answers once the system has taken the start over; the installer runs on its own.
Status start_windows_installer(const WindowsInstaller& installer,
                               const std::vector<std::string>& launcher_arguments);

}  // namespace kavelo::update
