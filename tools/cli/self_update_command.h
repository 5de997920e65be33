#pragma once

namespace kavelo::cli {

// kavelo-cli self-update [--endpoint URL] [--pubkey KEY] [--current VERSION] [--target PATH]
int self_update_command(int argc, char** argv);

}  // namespace kavelo::cli
