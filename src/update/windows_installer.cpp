/*
 * Decides what kind of installer a package is from its leading bytes, streams that installer out
 * and builds the command that starts it. `find` comes first: it fixes the kind and file name and,
 * for a ZIP package, keeps the opened archive and the chosen entry. `copy_to` later reads from
 * that archive if there is one and otherwise from the package itself. `installer_command` keeps no
 * state and needs only the kind and the path the caller copied the installer to.
 */
#include "update/windows_installer.h"

#include <utility>

#include "core/ascii.h"
#include "core/windows_arguments.h"
#include "zip/zip_reader.h"

namespace kavelo::update {
namespace {

constexpr std::string_view kSetupProgramName = "kavelo-setup.exe";
constexpr std::string_view kInstallerDatabaseName = "kavelo-setup.msi";

// Keeps only the last component of an entry name, splitting at either kind of slash:
// "bin\x64/app.msi" gives "app.msi". A name without a slash comes back unchanged.
std::string base_name(std::string_view entry_name) {
  auto slash = entry_name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1));
}

std::string joined_arguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += quote_windows_argument(argument);
  }
  return text;
}

}  // namespace

// `archive` is null unless the package is a ZIP, and `copy_to` tells the two cases apart by that
// alone; `entry` means nothing without it.
WindowsInstaller::WindowsInstaller(const PackageFile& package, WindowsInstallerKind kind,
                                   std::string file_name, std::unique_ptr<zip::ZipArchive> archive,
                                   std::uint64_t entry)
    : package_(&package),
      kind_(kind),
      file_name_(std::move(file_name)),
      archive_(std::move(archive)),
      entry_(entry) {}

Result<WindowsInstaller> WindowsInstaller::find(const PackageFile& package) {
  char first[8];
  auto head = package.head(first);
  if (!head) return fail("read: " + head.error());
  switch (package_kind(*head)) {
    case PackageKind::kWindowsExecutable:
      return WindowsInstaller(package, WindowsInstallerKind::kSetupProgram,
                              std::string(kSetupProgramName));
    case PackageKind::kInstallerDatabase:
      return WindowsInstaller(package, WindowsInstallerKind::kInstallerDatabase,
                              std::string(kInstallerDatabaseName));
    case PackageKind::kZipArchive: {
      auto handle = package.reopen();
      if (!handle) return fail("read: " + handle.error());
      // The launcher's one ZIP reader, so a package accepts the methods a module archive does.
      auto archive = zip::ZipArchive::open(std::move(*handle));
      if (!archive) return fail("archive: " + archive.error());
      auto entry = find_archive_entry(**archive, [](std::string_view name) {
        return ends_with_ignoring_ascii_case(name, ".exe") ||
               ends_with_ignoring_ascii_case(name, ".msi");
      });
      if (!entry) return fail("the archive holds no setup program or installer database");
      // The name and the kind are taken while `archive` still owns the reader; the return below
      // moves it into the result.
      std::string name = (*archive)->entry_name(*entry);
      auto kind = ends_with_ignoring_ascii_case(name, ".msi")
                      ? WindowsInstallerKind::kInstallerDatabase
                      : WindowsInstallerKind::kSetupProgram;
      return WindowsInstaller(package, kind, base_name(name), std::move(*archive), *entry);
    }
    default:
      return fail("unrecognised package kind");
  }
}

Status WindowsInstaller::copy_to(const PieceSink& sink) {
  // Failures from here are passed on without a tag, unlike the package reads below.
  if (archive_) return stream_archive_entry(*archive_, entry_, sink);
  // The package's read errors get their tag here; the sink's failures pass as they are.
  bool sink_failed = false;
  // `read_all` reports its own errors and the sink's through one status, so the lambda records
  // whether the latest piece was refused. Without that flag a failed write would be labelled
  // "read: ".
  auto copied = package_->read_all([&](std::string_view piece) -> Status {
    auto taken = sink(piece);
    sink_failed = !taken;
    return taken;
  });
  if (!copied && !sink_failed) return fail("read: " + copied.error());
  return copied;
}

InstallerCommand installer_command(WindowsInstallerKind kind, std::string_view installer_path,
                                   std::string_view system_folder,
                                   const std::vector<std::string>& launcher_arguments) {
  std::string arguments = joined_arguments(launcher_arguments);
  if (kind == WindowsInstallerKind::kSetupProgram) {
    std::string parameters = "/S /R /UPDATE /ARGS";
    // The separating space is added only when something follows, so an empty list ends the text at
    // "/ARGS".
    if (!arguments.empty()) parameters += ' ' + arguments;
    return {std::string(installer_path), std::move(parameters)};
  }
  // A property value is quoted as a whole; a quote inside it is written twice.
  std::string property_value;
  // The arguments were already quoted one by one, so their quotes must survive a second level. An
  // argument quoted as "my dir" becomes ""my dir"" here, and the outer pair added below makes it
  // LAUNCHAPPARGS="""my dir""".
  for (char c : arguments) {
    property_value += c;
    if (c == '"') property_value += '"';
  }
  std::string program(system_folder);
  // Adds the separator only where it is lacking, so "C:\Windows\System32" works with or without
  // its final backslash. An empty folder leaves the bare program name.
  if (!program.empty() && program.back() != '\\') program += '\\';
  program += "msiexec.exe";
  return {std::move(program), "/i " + quote_windows_argument(installer_path) +
                                  " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                                  property_value + "\""};
}

}  // namespace kavelo::update
