// One program's identity, compiled per program with KAVELO_PROGRAM_VERSION and
// KAVELO_PROGRAM_UPDATE_PUBKEY set by cmake/program_identity.cmake.
#include "core/program_identity.h"

namespace kavelo::build {

std::string_view program_version() {
  return KAVELO_PROGRAM_VERSION;
}

std::string_view update_public_key() {
  return KAVELO_PROGRAM_UPDATE_PUBKEY;
}

}  // namespace kavelo::build
