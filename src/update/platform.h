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
inline constexpr std::array<std::string_view, 2> kWindowsPlatformKeys = {"windows-x86_64-nsis",
                                                                         "windows-x86_64"};

// The keys of the platform this program runs on.
inline std::span<const std::string_view> platform_keys() {
#ifdef _WIN32
  return kWindowsPlatformKeys;
#else
  return kLinuxPlatformKeys;
#endif
}

}  // namespace kavelo::update
