#include "crypto/crypto.h"

namespace kavelo::crypto {

Result<std::string> digest_of(DigestKind kind, std::string_view data) {
  auto digest = Digest::start(kind);
  if (!digest) return fail(digest.error());
  digest->add(data);
  return digest->finish();
}

}  // namespace kavelo::crypto
