/*
 * Decodes Base64-wrapped, line-based key and signature texts into fixed-size arrays and checks
 * data against them. Both decoders unwrap the outer Base64, demand an exact line count and then
 * decode the binary lines to an exact size. SignatureCheck verifies whole and piecewise data
 * alike: pieces go to add in their order, then finish compares the key ids and checks the data's
 * signature before the one over the trusted comment. A prehashed signature works from a running
 * digest, the other kind from the whole data at the end.
 */
#include "update/signature.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/crypto.h"
#include "update/base64.h"

namespace kavelo::update {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

std::string_view trim_ascii_space(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The lines of a text, each without its "\n" or "\r\n"; a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The returned lines are views into `storage`, so the caller's string must outlive them and stay
// unchanged. Blank lines at the end are dropped before counting; blank lines elsewhere count.
Result<std::vector<std::string_view>> decoded_lines(std::string_view base64_text,
                                                    std::string& storage, std::size_t count,
                                                    std::string_view what) {
  auto decoded = decode_base64(trim_ascii_space(base64_text));
  if (!decoded) return fail(std::string(what) + ": not valid Base64");
  storage = std::move(*decoded);
  auto lines = lines_of(storage);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != count) {
    return fail(std::string(what) + ": expected " + std::to_string(count) + " lines, found " +
                std::to_string(lines.size()));
  }
  return lines;
}

// Base64 of exactly `size` bytes, copied to `out`.
Status decode_fixed(std::string_view line, std::uint8_t* out, std::size_t size,
                    std::string_view what) {
  auto bytes = decode_base64(trim_ascii_space(line));
  if (!bytes) return fail(std::string(what) + " is not valid Base64");
  // The size must be checked before the copy, since `out` has room for just `size` bytes.
  if (bytes->size() != size) {
    return fail(std::string(what) + " has " + std::to_string(bytes->size()) + " bytes, expected " +
                std::to_string(size));
  }
  std::memcpy(out, bytes->data(), size);
  return {};
}

bool ed25519_verifies(const PublicKey& key, std::string_view message,
                      const std::array<std::uint8_t, 64>& signature) {
  return crypto::ed25519_verifies(key.key, message, signature);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The lowest byte is stored first, so the id is walked backwards: bytes 01 02 03 04 05 06 07 08
  // print as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xF];
  }
  return text;
}

Result<PublicKey> decode_public_key(std::string_view base64_text) {
  std::string text;
  auto lines = decoded_lines(base64_text, text, 2, "public key");
  if (!lines) return fail(lines.error());
  // 2 algorithm bytes, 8 of key id and 32 of key, hence the copies from offsets 2 and 10.
  std::uint8_t bytes[42];
  if (auto ok = decode_fixed((*lines)[1], bytes, sizeof bytes, "public key: the key line"); !ok) {
    return fail(ok.error());
  }
  if (bytes[0] != 'E' || bytes[1] != 'd') return fail("public key: unsupported algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes + 10, key.key.size());
  return key;
}

Result<Signature> decode_signature(std::string_view base64_text) {
  std::string text;
  auto lines = decoded_lines(base64_text, text, 4, "signature");
  if (!lines) return fail(lines.error());
  Signature signature;

  // The same layout as the key line, with 64 signature bytes in place of the key: 2 + 8 + 64 = 74.
  std::uint8_t bytes[74];
  if (auto ok = decode_fixed((*lines)[1], bytes, sizeof bytes, "signature: the signature line");
      !ok) {
    return fail(ok.error());
  }
  // Only the case of the second letter differs between the two forms. It decides whether a
  // SignatureCheck creates a hasher.
  if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.prehashed = false;
  } else if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.prehashed = true;
  } else {
    return fail("signature: unsupported algorithm");
  }
  std::memcpy(signature.key_id.data(), bytes + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), bytes + 10, signature.signature.size());

  std::string_view trusted = (*lines)[2];
  if (!trusted.starts_with(kTrustedCommentPrefix)) {
    return fail("signature: the third line is not a trusted comment");
  }
  // Taken without trimming: the global signature covers this text, so dropping even a trailing
  // space would make verification fail.
  signature.trusted_comment = trusted.substr(kTrustedCommentPrefix.size());

  if (auto ok =
          decode_fixed((*lines)[3], signature.global_signature.data(),
                       signature.global_signature.size(), "signature: the global signature line");
      !ok) {
    return fail(ok.error());
  }
  return signature;
}

Status verify_signature(std::string_view data, const Signature& signature, const PublicKey& key) {
  SignatureCheck check(signature, key);
  check.add(data);
  return check.finish([data]() -> Result<std::string_view> { return data; });
}

// A digest that fails to start is kept as an error: add skips it and finish reports it.
struct SignatureCheck::Hasher {
  Result<crypto::Digest> digest = crypto::Digest::start(crypto::DigestKind::kBlake2b512);
};

// Both arguments are kept as references and must outlive the check. Only a prehashed signature
// gets a hasher, and its presence is what add and finish test to tell the two forms apart.
SignatureCheck::SignatureCheck(const Signature& signature, const PublicKey& key)
    : signature_(signature),
      key_(key),
      hasher_(signature.prehashed ? std::make_unique<Hasher>() : nullptr) {}

// Defined here, where Hasher is complete, because the unique_ptr needs the full type to delete it.
SignatureCheck::~SignatureCheck() = default;

void SignatureCheck::add(std::string_view piece) {
  if (hasher_ && hasher_->digest) hasher_->digest->add(piece);
}

Status SignatureCheck::finish(const std::function<Result<std::string_view>()>& whole) {
  // Compared first, so that a wrong key is reported by name rather than as a package that does not
  // match.
  if (signature_.key_id != key_.key_id) {
    return fail("signature: made with key " + key_id_text(signature_.key_id) + ", expected key " +
                key_id_text(key_.key_id));
  }
  // Owns the bytes that `message` views in the prehashed case, so it must live until the
  // verification below.
  std::string digest;
  std::string_view message;
  if (hasher_) {
    if (!hasher_->digest) return fail("signature: " + hasher_->digest.error());
    auto finished = hasher_->digest->finish();
    if (!finished) return fail("signature: " + finished.error());
    digest = std::move(*finished);
    message = digest;
  } else {
    auto data = whole();
    if (!data) return fail(data.error());
    message = *data;
  }
  if (!ed25519_verifies(key_, message, signature_.signature)) {
    return fail("signature: the package does not match its signature");
  }
  // Rebuilds what the global signature covers. The signature bytes in front tie the comment to
  // this one signature, so a comment taken from another one fails.
  std::string global(reinterpret_cast<const char*>(signature_.signature.data()),
                     signature_.signature.size());
  global += signature_.trusted_comment;
  if (!ed25519_verifies(key_, global, signature_.global_signature)) {
    return fail("signature: the trusted comment does not match its signature");
  }
  return {};
}

// The name must start a field, so "file:version:2" is passed over. A bare "version:" gives an
// empty string, not none.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (!trusted_comment.empty()) {
    auto end = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace kavelo::update
