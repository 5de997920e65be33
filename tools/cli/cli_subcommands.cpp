#include "cli_subcommands.h"

namespace kavelo::cli {

Subcommand find_subcommand(std::string_view) {
  return nullptr;
}

}  // namespace kavelo::cli
