/*
 * Zeroes memory through the Windows call that optimisation cannot remove.
 */
#include <windows.h>

#include "credentials/token_rules.h"

namespace kavelo::credentials {

void wipe(void* data, std::size_t size) {
  SecureZeroMemory(data, size);
}

}  // namespace kavelo::credentials
