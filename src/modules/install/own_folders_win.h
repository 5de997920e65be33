#pragma once
// The Windows calls that the module-folder writer and the staging folder share: a file's
// identity, whether a name is a link, and opening a folder as itself. Windows only.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/scoped_file.h"

namespace kavelo::modules {

struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  DWORD attributes = 0;
};

std::optional<FileIdentity> identify(HANDLE file);

// Whether the name `path` is a link (a reparse point), asked of the name itself: a system that
// opens a link through to its target (Wine does) shows the link only there.
bool name_is_link(const std::wstring& path);

// Opens the folder at `path` as itself, for listing and `access`, refusing a link
// (ERROR_CANT_RESOLVE_FILENAME) and a file (ERROR_DIRECTORY). Others may read and write in it but
// not rename or delete it while it is held. Err: the system's error description.
Result<ScopedFile> open_own_folder(const std::wstring& path, DWORD access);

}  // namespace kavelo::modules
