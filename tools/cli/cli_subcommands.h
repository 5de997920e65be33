#pragma once
// Subcommands of kavelo-cli that are not page commands (for example the self-update task).
#include <string_view>

namespace kavelo::cli {

using Subcommand = int (*)(int argc, char** argv);

// The subcommand of that name, or nullptr when it is a page command.
Subcommand find_subcommand(std::string_view name);

}  // namespace kavelo::cli
