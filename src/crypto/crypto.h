#pragma once
// The few cryptographic primitives the launcher needs, behind one seam: the SHA-256 digest of a
// module download, and the BLAKE2b-512 digest and Ed25519 verification of a release signature.
// Each platform fills it with a library its system keeps up to date.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kavelo::crypto {

enum class DigestKind { kSha256, kBlake2b512 };

// A digest computed over data that arrives in pieces.
class Digest {
 public:
  // Err: the digest is not available on this system (its text names the digest).
  static Result<Digest> start(DigestKind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  void add(std::string_view piece);
  // The digest's bytes (32 for SHA-256, 64 for BLAKE2b-512). Ends the digest: call once.
  Result<std::string> finish();

 private:
  struct State;
  explicit Digest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The digest of data held whole.
Result<std::string> digest_of(DigestKind kind, std::string_view data);

// A digest's bytes as lowercase hexadecimal text, high half of each byte first.
std::string lowercase_hex(std::string_view bytes);

// True when `signature` is a valid Ed25519 signature of `message` by `public_key`.
bool ed25519_verifies(const std::array<std::uint8_t, 32>& public_key, std::string_view message,
                      const std::array<std::uint8_t, 64>& signature);

}  // namespace kavelo::crypto
