// Stand-in for kavelo-cli self-update in a build without the HTTP and signature libraries.
#include <cstdio>

#include "self_update_command.h"

namespace kavelo::cli {

int self_update_command(int, char**) {
  std::puts(R"({"error":"self-update: not available in this build"})");
  return 1;
}

}  // namespace kavelo::cli
