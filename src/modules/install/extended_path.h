#pragma once
// The extended-length form of a Windows path, for the module files that the launcher writes and
// removes.
#include <filesystem>
#include <string>

namespace kavelo::modules {

// The extended-length form of an absolute path ("\\?\C:\...", "\\?\UNC\server\share\..."), so
// that deep trees unpacked from an archive are reachable past the classic 260-character limit.
// A path the system cannot make absolute is answered as it is. Windows only.
std::wstring extended_path(const std::filesystem::path& path);

}  // namespace kavelo::modules
