#pragma once
// The Windows hand-over, composed here and started by the Windows layer: which installer a
// package carries and the command line that runs it quietly and restarts the launcher after.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/package.h"
#include "update/package_file.h"

namespace kavelo::update {

enum class WindowsInstallerKind { kSetupProgram, kInstallerDatabase };

// The installer that a package carries, found without reading it whole and copied out piece by
// piece, so that memory stays flat whatever the package's size. The package must outlive it.
class WindowsInstaller {
 public:
  // A setup program, an installer database, or a ZIP archive holding one of them (its first entry
  // whose name ends in ".exe" or ".msi"); reads the package's first bytes and, for an archive, its
  // central directory. Err: "read: " and the system's description, "unrecognised package kind",
  // "archive: " and the ZIP reader's description, or "the archive holds no setup program or
  // installer database".
  static Result<WindowsInstaller> find(const PackageFile& package);

  WindowsInstallerKind kind() const { return kind_; }
  // What to call it in the fresh temporary folder.
  const std::string& file_name() const { return file_name_; }

  // Hands the installer's bytes to `sink` from the start, piece by piece.
  // Err: "read: " and the system's description, "archive: " and the ZIP reader's description
  // (a damaged entry is found here), or the sink's failure as it is.
  Status copy_to(const PieceSink& sink);

 private:
  WindowsInstaller(const PackageFile& package, WindowsInstallerKind kind, std::string file_name,
                   std::unique_ptr<zip::ZipArchive> archive = nullptr, std::uint64_t entry = 0);

  const PackageFile* package_;
  WindowsInstallerKind kind_;
  std::string file_name_;
  // The open package when it is an archive, and the installer's entry in it.
  std::unique_ptr<zip::ZipArchive> archive_;
  std::uint64_t entry_;
};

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

// Windows only (handover_win.cpp): copies the installer into a fresh folder under the user's
// temporary folder and starts it through the system's "open" verb in a normal window, with the
// command above. Answers once the system has taken the start over; the installer runs on its own.
// A failed copy leaves no folder behind.
Status start_windows_installer(WindowsInstaller& installer,
                               const std::vector<std::string>& launcher_arguments);

}  // namespace kavelo::update
