#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "host/window_state.h"

namespace kavelo::host {

std::optional<std::filesystem::path> local_data_folder() {
  // The known-folder service, not the environment: LOCALAPPDATA may be stale or missing.
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder) path = std::filesystem::path(folder);
  CoTaskMemFree(folder);  // owned by the caller even when the call fails
  return path;
}

}  // namespace kavelo::host
