/*
 * Finds the running executable's folder as UTF-8 text, growing the path buffer until it fits.
 */
#include <windows.h>

#include <string>

#include "core/windows_text.h"
#include "modules/worker_launch.h"

namespace kavelo::modules {

std::optional<std::string> launcher_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A truncated path reports the whole buffer size, so only a smaller length is complete; 260
    // grows to 520.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path executable(buffer);
  return utf8_from_wide(executable.parent_path().native());
}

}  // namespace kavelo::modules
