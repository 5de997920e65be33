/*
 * Appends one log line per call through the Win32 file API, opening the file anew each time and
 * ignoring failures.
 */
#include <windows.h>

#include <string>

#include "core/scoped_file.h"
#include "update/update_log.h"

namespace kavelo::update {

void UpdateLog::write(std::string_view line) const {
  if (path_.empty()) return;
  // Appending, created when missing, shared with every other reader and writer.
  ScopedFile file(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;
  std::string text(line);
  // Line and line feed go out in one WriteFile call; between two calls another writer could add
  // its own text.
  text += '\n';
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace kavelo::update
