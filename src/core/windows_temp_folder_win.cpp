#include "core/windows_temp_folder.h"

namespace kavelo {

TempPathFunction system_temp_path2() {
  // Looked up once, on the first call, and kept for the life of the process.
  static const auto function = reinterpret_cast<TempPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  return function;
}

std::filesystem::path windows_temporary_folder(TempPathFunction temp_path2) {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = temp_path2 ? temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  // A length above MAX_PATH is the size the buffer would have needed, not a count of characters
  // written, so the buffer must not be read.
  if (length == 0 || length > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace kavelo
