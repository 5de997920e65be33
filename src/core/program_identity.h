#pragma once
// Which release the running program is: its version and the key its updates must be signed with.
// Each program links one definition (cmake/program_identity.cmake): the project's own by default,
// another where a program is built as a different release of the same code (the "next" launcher
// that the self-update is shown and tested with). A new update key therefore relinks the programs
// without rebuilding the libraries.
#include <string_view>

namespace kavelo::build {

// The program's semantic version, e.g. "0.1.25".
std::string_view program_version();
// The update public key (Base64 text of the two-line key file); empty when the build has none.
std::string_view update_public_key();

}  // namespace kavelo::build
