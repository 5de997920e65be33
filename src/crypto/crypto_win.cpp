// The crypto seam on Windows: SHA-256 from the system's CNG provider, BLAKE2b-512 and Ed25519
// (which CNG lacks) from libgcrypt, linked in statically.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "crypto/crypto.h"

namespace kavelo::crypto {
namespace {

// libgcrypt must be told once, before any other call, that the program wants no secure memory:
// it only verifies public data here.
bool libgcrypt_ready() {
  // The static runs this once even when threads race here, and a failure is remembered for the
  // life of the program.
  static bool ready = [] {
    // The version check also initialises the library, so it has to come before the control calls.
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

// CNG's SHA-256 provider, opened once for the life of the program.
BCRYPT_ALG_HANDLE sha256_provider() {
  // A failed open is kept as null, so each later SHA-256 start fails too without trying again.
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    return handle;
  }();
  return provider;
}

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;

// The values pass through C variadic arguments: each %b takes an int length and then a pointer, so
// lengths must be int, not size_t. A format or memory error gives a null Sexp.
Sexp build(const char* format, auto... values) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, values...) != 0) return nullptr;
  return Sexp(sexp);
}

}  // namespace

// start opens one of the two handles according to kind. Afterwards add and finish choose their
// library by whether sha256 is set.
struct Digest::State {
  DigestKind kind;
  BCRYPT_HASH_HANDLE sha256 = nullptr;
  gcry_md_hd_t blake2b = nullptr;
  bool usable = true;

  // Also releases what was opened when start fails part way.
  ~State() {
    if (sha256) BCryptDestroyHash(sha256);
    if (blake2b) gcry_md_close(blake2b);
  }
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined after State because unique_ptr needs the complete type to delete it.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

Result<Digest> Digest::start(DigestKind kind) {
  auto state = std::make_unique<State>();
  state->kind = kind;
  if (kind == DigestKind::kSha256) {
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    // With no buffer given, CNG allocates the hash object's memory itself; the null secret and
    // zero flags ask for a plain hash, not an HMAC.
    if (!provider ||
        !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state->sha256, nullptr, 0, nullptr, 0, 0))) {
      return fail("SHA-256 is not available");
    }
  } else if (!libgcrypt_ready() || gcry_md_open(&state->blake2b, GCRY_MD_BLAKE2B_512, 0) != 0) {
    return fail("BLAKE2b-512 is not available");
  }
  return Digest(std::move(state));
}

void Digest::add(std::string_view piece) {
  if (!state_->usable) return;
  if (state_->sha256) {
    // CNG takes at most 4 GiB per call.
    while (!piece.empty() && state_->usable) {
      // Steps of at most 1 GiB fit ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
      ULONG count = static_cast<ULONG>(std::min<std::size_t>(piece.size(), 1u << 30));
      // The CNG parameter is not const, though the input is only read.
      auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
      state_->usable = BCRYPT_SUCCESS(BCryptHashData(state_->sha256, bytes, count, 0));
      piece.remove_prefix(count);
    }
  } else {
    gcry_md_write(state_->blake2b, piece.data(), piece.size());
  }
}

Result<std::string> Digest::finish() {
  if (!state_->usable) return fail("the digest could not be computed");
  // Cleared before finishing, so a second call fails whether or not this one succeeds.
  state_->usable = false;
  if (state_->sha256) {
    std::string bytes(32, '\0');
    if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->sha256, reinterpret_cast<PUCHAR>(bytes.data()),
                                         static_cast<ULONG>(bytes.size()), 0))) {
      return fail("the digest could not be computed");
    }
    return bytes;
  }
  // Finalises the digest and returns a pointer into the handle's own memory, so the 64 bytes are
  // copied out before State closes the handle.
  const unsigned char* bytes = gcry_md_read(state_->blake2b, GCRY_MD_BLAKE2B_512);
  if (!bytes) return fail("the digest could not be computed");
  return std::string(reinterpret_cast<const char*>(bytes), 64);
}

bool ed25519_verifies(const std::array<std::uint8_t, 32>& public_key, std::string_view message,
                      const std::array<std::uint8_t, 64>& signature) {
  // The message length is passed as an int below; a longer message counts as not verified rather
  // than having its length cut.
  if (!libgcrypt_ready() || message.size() > INT_MAX) return false;
  Sexp key = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                   static_cast<int>(public_key.size()), public_key.data());
  // The value is the message itself, not its digest: sha512 names the hash that Ed25519 applies
  // inside.
  Sexp data = build("(data (flags eddsa) (hash-algo sha512) (value %b))",
                    static_cast<int>(message.size()), message.data());
  // The 64 signature bytes are R in the first 32 and S in the last 32.
  Sexp sig =
      build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  if (!key || !data || !sig) return false;
  // Zero means valid; a bad signature and any library error alike give false.
  return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

}  // namespace kavelo::crypto
