#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "core/os_error.h"
#include "core/system_paths.h"
#include "core/windows_temp_folder.h"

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

// Windows has no folder per login for this; what is per user and per machine is the local one.
std::filesystem::path runtime_folder() {
  return local_data_folder().value_or(temporary_folder());
}

std::filesystem::path temporary_folder() {
  return windows_temporary_folder(system_temp_path2());
}

}  // namespace kavelo
