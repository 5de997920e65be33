#pragma once
// The second half of install_module: unpacking the downloaded, verified archive into the module
// folder and clearing away the module's other versions.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace kavelo::modules {

class EarlyUnpacking;

// The space free to this user on the file system that holds `folder`; nothing when it cannot be
// told.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
std::optional<std::uint64_t> system_free_space(const std::filesystem::path& folder);

// Unpacks the verified temporary archive into the module folder under the path rules, deletes the
// temporary archive, removes the id folder's other version folders, and answers the command's
// outcome (the exact failure texts of the unpacking).
//
// Entries are judged and their folders made in central-directory order; the contents of file
// entries are then written by a few threads side by side (unless two entries need the same path,
// when everything goes in order), and a failure names the entry that unpacking in order would
// have failed at first. Everything goes into a staging folder that starts as a copy of
// the module folder (version_staging.h), which then takes the module folder's place in one step:
// files of the archive replace files of the same name, other files stay. An entry whose name is
// not enclosed in the module folder (NUL, a root, a drive or share prefix, climbing above the
// folder) is skipped; a name that still holds ".." after that fails the install. A failure
// leaves the module folder as it was (installed only if it was before), keeps the temporary
// archive and touches no other version.
//
// Before anything is written, the content that the archive's file entries record, each file
// rounded up to whole 4 KiB blocks, must fit in the space that `free_space` tells for the module
// folder together with what early unpacking has already written; otherwise the install fails
// with "disk_space: unpacking needs {} MB but only {} MB are free" (the content; the free space).
// When the space cannot be told, the unpacking goes on.
//
// `early`, when given, is the early unpacking that followed the download of this archive: its
// staging folder takes the module folder's place instead when the archive describes exactly what
// it unpacked; otherwise it is thrown away and the archive is unpacked as above.
Status finish_install(const std::filesystem::path& temporary_archive,
                      const std::filesystem::path& module_folder,
                      const std::filesystem::path& id_folder, const std::string& version,
                      EarlyUnpacking* early = nullptr,
                      const FreeSpaceProbe& free_space = system_free_space);

}  // namespace kavelo::modules
