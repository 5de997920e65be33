/*
 * Wraps OpenSSL hashing, randomness and comparison so that callers handle hexadecimal text instead
 * of raw bytes. Both SHA-256 functions share the same steps: create a context, feed it bytes, then
 * finish it as hex. A failing random source or key derivation throws, so no weak value is
 * returned.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kavelo::refservice {

namespace {

// Writes the high four bits first, two digits per byte: 0x3f becomes "3f".
std::string to_hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext new_sha256() {
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return context;
}

// Finalises the digest, so the context takes no more data afterwards. For SHA-256 the length is 32
// bytes, giving 64 characters.
std::string finish_hex(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  return to_hex(digest, length);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  DigestContext context = new_sha256();
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return finish_hex(context.get());
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  DigestContext context = new_sha256();
  std::vector<char> buffer(1 << 20);
  // The last read usually comes up short and sets the fail state, yet gcount() still tells how
  // much arrived. A 1.5 MiB file gives one full 1 MiB buffer, then 512 KiB, and the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file sets eof and fail but not bad, so this singles out real read
  // errors.
  if (in.bad()) return std::nullopt;
  return finish_hex(context.get());
}

std::string random_hex(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random source failed");
  }
  return to_hex(bytes.data(), bytes.size());
}

// The salt enters as its hex text, not decoded to bytes; decoding it would change the result and
// stored hashes would no longer match.
std::string password_hash(std::string_view password, std::string_view salt_hex,
                          std::uint32_t iterations) {
  unsigned char derived[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt_hex.data()),
                        static_cast<int>(salt_hex.size()), static_cast<int>(iterations),
                        EVP_sha256(), sizeof derived, derived) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return to_hex(derived, sizeof derived);
}

// CRYPTO_memcmp needs equal lengths, so sizes are compared first; a length difference returns at
// once, as with the empty hash log_in uses for unknown accounts.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kavelo::refservice
