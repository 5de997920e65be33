#pragma once
// Installations that the system's package manager owns. Such a launcher does not replace its own
// executable: the package manager brings its updates, and replacing a file it owns would leave
// its records wrong (and usually fails for want of rights anyway).
#include <filesystem>

namespace kavelo::update {

// Whether the launcher executable at `executable` belongs to the system's package manager.
bool updated_by_package_manager(const std::filesystem::path& executable);

// Whether dpkg, whose package records are in `info_folder`, lists `executable` among the files
// of the installed "kavelo" package (any architecture).
bool listed_by_dpkg(const std::filesystem::path& executable,
                    const std::filesystem::path& info_folder);

}  // namespace kavelo::update
