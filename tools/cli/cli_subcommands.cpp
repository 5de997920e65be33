/*
 * Maps a subcommand's name to its function by exact, case-sensitive comparison.
 */
#include "cli_subcommands.h"

#include "self_update_command.h"

namespace kavelo::cli {

Subcommand find_subcommand(std::string_view name) {
  if (name == "self-update") return self_update_command;
  return nullptr;
}

}  // namespace kavelo::cli
