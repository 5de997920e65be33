#include "update/windows_installer.h"

#include "core/ascii.h"
#include "core/windows_arguments.h"
#include "update/package.h"

namespace kavelo::update {
namespace {

constexpr std::string_view kSetupProgramName = "kavelo-setup.exe";
constexpr std::string_view kInstallerDatabaseName = "kavelo-setup.msi";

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

Result<WindowsInstaller> windows_installer_from_package(std::string_view package) {
  switch (package_kind(package)) {
    case PackageKind::kWindowsExecutable:
      return WindowsInstaller{WindowsInstallerKind::kSetupProgram, std::string(kSetupProgramName),
                              std::string(package)};
    case PackageKind::kInstallerDatabase:
      return WindowsInstaller{WindowsInstallerKind::kInstallerDatabase,
                              std::string(kInstallerDatabaseName), std::string(package)};
    case PackageKind::kZipArchive: {
      auto file = find_archive_file(package, [](std::string_view name) {
        return ends_with_ignoring_ascii_case(name, ".exe") ||
               ends_with_ignoring_ascii_case(name, ".msi");
      });
      if (!file) return fail(file.error());
      if (!*file) return fail("the archive holds no setup program or installer database");
      auto kind = ends_with_ignoring_ascii_case((*file)->name, ".msi")
                      ? WindowsInstallerKind::kInstallerDatabase
                      : WindowsInstallerKind::kSetupProgram;
      return WindowsInstaller{kind, base_name((*file)->name), std::move((*file)->contents)};
    }
    default:
      return fail("unrecognised package kind");
  }
}

InstallerCommand installer_command(WindowsInstallerKind kind, std::string_view installer_path,
                                   std::string_view system_folder,
                                   const std::vector<std::string>& launcher_arguments) {
  std::string arguments = joined_arguments(launcher_arguments);
  if (kind == WindowsInstallerKind::kSetupProgram) {
    std::string parameters = "/S /R /UPDATE /ARGS";
    if (!arguments.empty()) parameters += ' ' + arguments;
    return {std::string(installer_path), std::move(parameters)};
  }
  // A property value is quoted as a whole; a quote inside it is written twice.
  std::string property_value;
  for (char c : arguments) {
    property_value += c;
    if (c == '"') property_value += '"';
  }
  std::string program(system_folder);
  if (!program.empty() && program.back() != '\\') program += '\\';
  program += "msiexec.exe";
  return {std::move(program), "/i " + quote_windows_argument(installer_path) +
                                  " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                                  property_value + "\""};
}

}  // namespace kavelo::update
