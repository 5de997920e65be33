#pragma once
// What the updater needs to know about the system it runs on.
#include <array>
#include <span>
#include <string_view>

namespace kavelo::update {

// Release entries are looked up by these keys, in order: the platform with the package kind,
// then the platform alone. On Linux the package kind is "binary": the launcher executable itself
// or a ZIP archive holding it.
inline constexpr std::array<std::string_view, 2> kLinuxPlatformKeys = {"linux-x86_64-binary",
                                                                       "linux-x86_64"};
// On Windows the package kind is the installer that made the installation: the setup program
// ("nsis") or the installer database ("msi"). A launcher installed from a database updates through
// a database, since a setup program run over it would leave the database's registration (its
// uninstall entry, its upgrade) at the old version.
inline constexpr std::array<std::string_view, 2> kWindowsPlatformKeys = {"windows-x86_64-nsis",
                                                                         "windows-x86_64"};
inline constexpr std::array<std::string_view, 2> kWindowsDatabasePlatformKeys = {
    "windows-x86_64-msi", "windows-x86_64"};

// The file beside the installed launcher in which each installer names its kind.
inline constexpr std::string_view kInstallerKindFile = "installer-kind";

// The Windows keys for the text of that file: the database's for "msi" (around it white space is
// ignored), else, a missing file included, the setup program's.
std::span<const std::string_view> windows_platform_keys(std::string_view installer_kind);

// The keys of the platform this program runs on: on Windows those of the installation's kind
// (platform_win.cpp reads the file beside the running launcher).
#ifdef _WIN32
std::span<const std::string_view> platform_keys();
#else
inline std::span<const std::string_view> platform_keys() {
  return kLinuxPlatformKeys;
}
#endif

}  // namespace kavelo::update
