#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "core/os_error.h"
#include "core/system_paths.h"

namespace kavelo {

Result<std::filesystem::path> running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail("the running executable: " + describe_last_os_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> local_data_folder() {
  // The known-folder service, not the environment: LOCALAPPDATA may be stale or missing.
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder) path = std::filesystem::path(folder);
  CoTaskMemFree(folder);  // owned by the caller even when the call fails
  return path;
}

std::filesystem::path temporary_folder() {
  // GetTempPath2W (newer systems) gives a per-user folder even to SYSTEM processes; older
  // systems only have GetTempPathW.
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto temp_path2 = reinterpret_cast<TempPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = temp_path2 ? temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path();
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace kavelo
