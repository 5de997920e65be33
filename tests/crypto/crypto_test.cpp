// Known answers of the crypto seam, the same on every platform's library.
#include "crypto/crypto.h"

#include "crypto/background_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace kavelo::crypto {
namespace {

// Reads two hex digits for each byte, so "3d40" gives 0x3d and 0x40. The text must hold 2 * N
// digits: once they run out, substr or stoi throws and the test fails. Digits beyond that are
// ignored.
template <std::size_t N>
std::array<std::uint8_t, N> bytes_of_hex(std::string_view text) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    bytes[i] =
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

// Each case is hashed twice, in one call and piece by piece, and both must give the published
// digest. The empty input and "abc" fit in one block of the hash, while the million letters run
// through thousands.
TEST(Digest, KnownAnswersWholeAndInUnevenPieces) {
  const std::string million(1'000'000, 'a');
  struct Case {
    DigestKind kind;
    std::string data;
    const char* digest;
  } cases[] = {
      {DigestKind::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestKind::kSha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::kSha256, million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {DigestKind::kBlake2b512, "abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {DigestKind::kBlake2b512, million,
       "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
       "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
  };
  for (const auto& c : cases) {
    auto whole = digest_of(c.kind, c.data);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(lowercase_hex(*whole), c.digest);

    auto pieces = Digest::start(c.kind);
    ASSERT_TRUE(pieces) << pieces.error();
    std::string_view rest = c.data;
    // Pieces grow as 1, 4, 13, 40, 121 and so on, so their ends fall at shifting places within the
    // hash's blocks. "abc" is added as 1 and then 2 bytes, the second piece cut to what is left.
    // For empty data the loop does not run, and finish() must work with no add() before it.
    for (std::size_t size = 1; !rest.empty(); size = size * 3 + 1) {
      std::size_t taken = std::min(size, rest.size());
      pieces->add(rest.substr(0, taken));
      rest.remove_prefix(taken);
    }
    auto finished = pieces->finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(lowercase_hex(*finished), c.digest);
  }
}

// However the pieces fall against the ring (smaller than a piece, one byte, larger than all of the
// data) and whichever side waits for the other, the digest is that of the whole data.
TEST(BackgroundDigest, HashesEveryPieceInOrderWhateverTheRingAndThePieces) {
  // Each byte depends on its position: the first ones are 0, 247, 238, 230. The pattern repeats
  // every 8192 bytes, and bytes 4096 apart differ by 128, so a stale lap of the 4096-byte ring
  // would change the digest.
  std::string data(300'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
  struct Case {
    std::size_t ring_bytes;
    std::size_t piece;  // 0: growing pieces 1, 4, 13, ...
    std::size_t size;   // of the data's front
  } cases[] = {{1, 1, 3000},          {7, 0, 20'000},        {4096, 16384, 300'000},
               {4096, 4096, 300'000}, {1 << 20, 0, 300'000}, {1 << 20, 300'000, 300'000},
               {4096, 1, 0}};
  for (const auto& c : cases) {
    std::string_view rest = std::string_view(data).substr(0, c.size);
    // The expected value comes from the plain digest, which the test above holds to known answers.
    auto whole = digest_of(DigestKind::kSha256, rest);
    ASSERT_TRUE(whole) << whole.error();
    auto digest = BackgroundDigest::start(DigestKind::kSha256, c.ring_bytes);
    ASSERT_TRUE(digest) << digest.error();
    // With piece 0 the size grows, so against the 7-byte ring the pieces 1 and 4 fit while 13 and
    // later ones exceed it. With size 0 nothing is added, and the result must be the digest of
    // empty data.
    for (std::size_t size = c.piece != 0 ? c.piece : 1; !rest.empty();
         size = c.piece != 0 ? c.piece : size * 3 + 1) {
      std::size_t taken = std::min(size, rest.size());
      digest->add(rest.substr(0, taken));
      rest.remove_prefix(taken);
    }
    auto finished = digest->finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(*finished, *whole) << "ring " << c.ring_bytes << ", pieces " << c.piece;
  }
  // Given up half way (a download whose write failed): it stops without a digest.
  auto abandoned = BackgroundDigest::start(DigestKind::kSha256, 7);
  ASSERT_TRUE(abandoned) << abandoned.error();
  // A thousand bytes go through a ring of seven, and finish() is not called. The object is
  // destroyed at the end of the scope, so the test can complete only if its destructor returns.
  abandoned->add(std::string_view(data).substr(0, 1000));
}

// The second test vector of the Ed25519 definition (a one-byte message).
TEST(Ed25519, VerifiesTheStandardVectorAndNothingElse) {
  auto key = bytes_of_hex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto signature = bytes_of_hex<64>(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(ed25519_verifies(key, "\x72", signature));

  // 0x73 differs from the signed 0x72 in a single bit.
  EXPECT_FALSE(ed25519_verifies(key, "\x73", signature));
  EXPECT_FALSE(ed25519_verifies(key, "", signature));
  // Each change is made on a copy, so every check below has exactly one wrong input.
  auto changed_signature = signature;
  // Byte 40 lies in the second half of the signature, the scalar S; the first 32 bytes, the point
  // R, stay as they were.
  changed_signature[40] ^= 1;
  EXPECT_FALSE(ed25519_verifies(key, "\x72", changed_signature));
  auto changed_key = key;
  changed_key[0] ^= 1;
  EXPECT_FALSE(ed25519_verifies(changed_key, "\x72", signature));
}

}  // namespace
}  // namespace kavelo::crypto
