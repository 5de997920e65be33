#pragma once
// The second half of install_module: unpacking the downloaded, verified archive into the module
// folder and clearing away the module's other versions.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace kavelo::modules {

class EarlyUnpacking;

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
// `early`, when given, is the early unpacking that followed the download of this archive: its
// staging folder takes the module folder's place instead when the archive describes exactly what
// it unpacked; otherwise it is thrown away and the archive is unpacked as above.
Status finish_install(const std::filesystem::path& temporary_archive,
                      const std::filesystem::path& module_folder,
                      const std::filesystem::path& id_folder, const std::string& version,
                      EarlyUnpacking* early = nullptr);

}  // namespace kavelo::modules
