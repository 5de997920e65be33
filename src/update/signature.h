#pragma once
// The release signing scheme: an Ed25519 key with an 8-byte key id, and detached signatures that
// carry a signed trusted comment. Both travel as Base64 of their line-based text forms.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kavelo::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // True when the signature covers the BLAKE2b-512 digest of the data ("ED"), false when it
  // covers the data itself ("Ed").
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Base64 of a two-line text: a comment line, then Base64 of "Ed" + key id + 32-byte key.
Result<PublicKey> decode_public_key(std::string_view base64_text);

// Base64 of a four-line text: a comment line; Base64 of the algorithm, key id and 64-byte
// signature; "trusted comment: " and its text; Base64 of the 64-byte global signature, which
// covers the signature bytes followed by the trusted comment text.
Result<Signature> decode_signature(std::string_view base64_text);

// Checks that the signature names the key and that both of its signatures verify over `data`.
Status verify_signature(std::string_view data, const Signature& signature, const PublicKey& key);

// The release version a trusted comment names: the value of its first "version:" field (fields are
// separated by tabs, as the signing tool writes them: "timestamp:…\tfile:…\tversion:1.2.3"), or
// none when it names no version.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The same check for data that arrives in pieces: a prehashed signature's digest is computed as
// the pieces are added, so the data need never be held whole.
class SignatureCheck {
 public:
  SignatureCheck(const Signature& signature, const PublicKey& key);
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  void add(std::string_view piece);
  // Verifies. `whole` gives all the data at once; it is asked for only when the signature covers
  // the data itself rather than its digest.
  Status finish(const std::function<Result<std::string_view>()>& whole);

 private:
  const Signature& signature_;
  const PublicKey& key_;
  struct Hasher;
  std::unique_ptr<Hasher> hasher_;
};

// The key id as the signing tool prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace kavelo::update
