// The public key, signature and Base64 readers on arbitrary bytes, and the verification of
// whatever signature they accept.
#include <cstdint>
#include <string_view>

#include "update/base64.h"
#include "update/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelo::update;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  decode_base64(input);
  auto key = decode_public_key(input);
  if (auto signature = decode_signature(input); signature) {
    PublicKey any_key{.key_id = signature->key_id, .key = {}};
    if (key) any_key.key = key->key;
    // A fuzzed signature never verifies; what matters is that checking it is safe.
    if (verify_signature(input, *signature, any_key)) __builtin_trap();
  }
  return 0;
}
