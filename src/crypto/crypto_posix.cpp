// The crypto seam on OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "crypto/crypto.h"

namespace kavelo::crypto {
namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

struct Digest::State {
  // May be null when allocation fails; start checks this before the context is used.
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context{EVP_MD_CTX_new()};
  // Cleared by a failed update and by finish. Since add returns nothing, this is how its error
  // reaches the caller: finish then refuses.
  bool usable = true;
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The destructor and moves are defined here because unique_ptr can delete State only where its
// type is complete. A moved-from Digest holds no state, so neither add nor finish may be called on
// it.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

Result<Digest> Digest::start(DigestKind kind) {
  const char* name = kind == DigestKind::kSha256 ? "SHA-256" : "BLAKE2b-512";
  auto state = std::make_unique<State>();
  const EVP_MD* method = kind == DigestKind::kSha256 ? EVP_sha256() : EVP_blake2b512();
  if (!state->context || !method || EVP_DigestInit_ex(state->context.get(), method, nullptr) != 1) {
    return fail(std::string(name) + " is not available");
  }
  return Digest(std::move(state));
}

void Digest::add(std::string_view piece) {
  if (state_->usable) {
    state_->usable = EVP_DigestUpdate(state_->context.get(), piece.data(), piece.size()) == 1;
  }
}

Result<std::string> Digest::finish() {
  // Room for the largest digest; length receives the bytes really written.
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->usable || EVP_DigestFinal_ex(state_->context.get(), bytes, &length) != 1) {
    return fail("the digest could not be computed");
  }
  // A second finish now fails instead of finalising the context again.
  state_->usable = false;
  return std::string(reinterpret_cast<char*>(bytes), length);
}

bool ed25519_verifies(const std::array<std::uint8_t, 32>& public_key, std::string_view message,
                      const std::array<std::uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // No digest is named because Ed25519 hashes the message itself, which is also why the message
  // goes in whole.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means valid; a mismatch (0) and an error (negative) both give false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace kavelo::crypto
