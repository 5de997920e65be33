/*
 * Zeroes memory through libcrypto's cleanse call, which survives optimisation.
 */
#include <openssl/crypto.h>

#include "credentials/token_rules.h"

namespace kavelo::credentials {

void wipe(void* data, std::size_t size) {
  OPENSSL_cleanse(data, size);
}

}  // namespace kavelo::credentials
