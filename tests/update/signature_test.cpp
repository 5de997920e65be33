/*
 * Tests the chain that decides whether a package may be installed: Base64 text is decoded into a
 * key or a signature, and `verify_signature` then checks the package bytes and the trusted comment
 * against that key. The signed version is read out of the trusted comment, which is why a changed
 * comment must be refused as firmly as a changed package. Real keys from `SigningKey` drive the
 * verification tests, while the decoding tests use filler bytes of the right or wrong length.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include "update/base64.h"
#include "update/update_fixtures.h"

namespace kavelo::update {
namespace {

using test::encode_base64;

// Each byte string has exactly one accepted spelling. `YQ==` gives `a`, but `YR==`, which differs
// just in bits that the decoder would have to throw away, is refused.
TEST(Base64, DecodesOnlyCanonicalText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/+/", "\xfb\xff\xbf"},
      {"YQ", std::nullopt},    // padding missing
      {"YQ=", std::nullopt},   // padding short
      {"YR==", std::nullopt},  // stray bits in the last character
      {"Y===", std::nullopt},  // too much padding
      {"YQ==YQ==", std::nullopt},
      {"YW=j", std::nullopt},
      {"YW J", std::nullopt},
      {"YW-_", std::nullopt},  // the URL-safe alphabet is another encoding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  }
}

// Two key pairs shared by the whole suite: one that the tests verify with, and another to sign
// with the wrong key.
class SignatureTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share these keys and must not
  // change them.
  static void SetUpTestSuite() {
    key_ = new test::SigningKey();
    other_key_ = new test::SigningKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }
  static test::SigningKey* key_;
  static test::SigningKey* other_key_;
};
test::SigningKey* SignatureTest::key_ = nullptr;
test::SigningKey* SignatureTest::other_key_ = nullptr;

TEST_F(SignatureTest, VerifiesBothSignatureModesOfTheSigningTool) {
  // The literal is split after `\x7F` because the escape would otherwise swallow the `E` of `ELF`
  // as a hex digit. The explicit length keeps the string from ending at the zero byte, so
  // verification is tried on binary data.
  const std::string package = std::string(
      "\x7F"
      "ELF new launcher\0bytes",
      22);
  auto key = decode_public_key(key_->public_key());
  ASSERT_TRUE(key) << key.error();
  // Legacy signatures cover the package itself and the others its hash; both must verify through
  // the same call.
  for (bool legacy : {false, true}) {
    auto signature = decode_signature(key_->sign(package, "1.2.3", legacy));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_NE(signature->trusted_comment.find("timestamp:"), std::string::npos);
    EXPECT_EQ(signed_version(signature->trusted_comment), "1.2.3");
    EXPECT_TRUE(verify_signature(package, *signature, *key)) << "legacy=" << legacy;

    std::string tampered = package;
    // Flipping a single bit of the last byte keeps the length the same, so only the content can
    // give the change away.
    tampered.back() ^= 1;
    auto refused = verify_signature(tampered, *signature, *key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "signature: the package does not match its signature");
  }
}

// The key ids are compared and both are named in the error, so a wrong key is told apart from a
// damaged package.
TEST_F(SignatureTest, RefusesASignatureByAnotherKey) {
  auto key = decode_public_key(key_->public_key());
  auto other = decode_signature(other_key_->sign("package", "1.2.3"));
  ASSERT_TRUE(key && other);
  auto refused = verify_signature("package", *other, *key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "signature: made with key " + key_id_text(other->key_id) +
                                 ", expected key " + key_id_text(key->key_id));
}

TEST_F(SignatureTest, RefusesAChangedTrustedComment) {
  auto key = decode_public_key(key_->public_key());
  auto signature = decode_signature(key_->sign("package", "1.2.3"));
  ASSERT_TRUE(key && signature);
  // The package and its own signature still match; what no longer fits is the second signature,
  // which covers the comment.
  signature->trusted_comment += " (edited)";
  auto refused = verify_signature("package", *signature, *key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "signature: the trusted comment does not match its signature");
}

// Fields are separated by tabs and must begin with `version:`. After a space or inside another
// field it does not count, and the first match wins. The value is returned unparsed: `v` stays,
// and an empty value is an empty text, not a missing version.
TEST(SignedVersion, IsTheFirstVersionField) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1718000000\tfile:kavelo\thashed\tversion:1.2.3", "1.2.3"},
      {"version:v2.0.0-rc.1", "v2.0.0-rc.1"},
      {"version:1.0.0\tversion:9.9.9", "1.0.0"},
      {"version:", ""},
      {"timestamp:1718000000\tfile:kavelo\thashed", std::nullopt},
      {"timestamp:1 version:1.0.0", std::nullopt},
      {"file:version:1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

TEST_F(SignatureTest, KeyIdIsTheOneTheToolPrints) {
  auto key = decode_public_key(key_->public_key());
  ASSERT_TRUE(key);
  auto text = *decode_base64(key_->public_key());
  // The tool prints the id without leading zeros.
  std::string id = key_id_text(key->key_id);
  // Strips leading zeros but leaves at least one digit: `00A1` becomes `A1`, while for `0000` the
  // search finds nothing and the limit of size - 1 = 3 leaves `0`.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(text.find("public key " + id), std::string::npos) << text;
}

// Texts that decode as Base64 but are not a key or a signature.
TEST(SignatureDecoding, RefusesMalformedTexts) {
  // Filler with the right shape: 2 + 40 = 42 bytes for a key, 2 + 72 = 74 for a signature and 64
  // for the global one. The first two bytes name the algorithm.
  const std::string key_line = encode_base64(std::string("Ed") + std::string(40, 'k'));
  const std::string sig_line = encode_base64(std::string("ED") + std::string(72, 's'));
  const std::string global_line = encode_base64(std::string(64, 'g'));
  // The 41-byte line starts with no known algorithm either, yet its length is what gets reported,
  // so length is checked first. `ED` is a valid mark in a signature but not in a key.
  struct KeyCase {
    std::string text;
    const char* error;
  } key_cases[] = {
      {"not base64!", "public key: not valid Base64"},
      {encode_base64("comment only\n"), "public key: expected 2 lines, found 1"},
      {encode_base64("c\n" + key_line + "\nextra\n"), "public key: expected 2 lines, found 3"},
      {encode_base64("c\n%%%%\n"), "public key: the key line is not valid Base64"},
      {encode_base64("c\n" + encode_base64(std::string(41, 'k')) + "\n"),
       "public key: the key line has 41 bytes, expected 42"},
      {encode_base64("c\n" + encode_base64(std::string("ED") + std::string(40, 'k')) + "\n"),
       "public key: unsupported algorithm"},
  };
  for (const auto& c : key_cases) {
    auto key = decode_public_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error(), c.error);
  }
  // Space around the Base64 text, CRLF line ends and a blank last line are tolerated, as copied
  // key files may have them.
  EXPECT_TRUE(decode_public_key(" " + encode_base64("c\r\n" + key_line + "\r\n\n") + "\n"));

  struct SignatureCase {
    std::string text;
    const char* error;
  } signature_cases[] = {
      {"", "signature: expected 4 lines, found 0"},
      {encode_base64("c\n" + sig_line + "\ntrusted comment: t\n"),
       "signature: expected 4 lines, found 3"},
      {encode_base64("c\n" + encode_base64(std::string("Ex") + std::string(72, 's')) +
                     "\ntrusted comment: t\n" + global_line + "\n"),
       "signature: unsupported algorithm"},
      {encode_base64("c\n" + encode_base64(std::string(73, 's')) + "\ntrusted comment: t\n" +
                     global_line + "\n"),
       "signature: the signature line has 73 bytes, expected 74"},
      {encode_base64("c\n" + sig_line + "\ncomment: t\n" + global_line + "\n"),
       "signature: the third line is not a trusted comment"},
      {encode_base64("c\n" + sig_line + "\ntrusted comment: t\n" +
                     encode_base64(std::string(63, 'g')) + "\n"),
       "signature: the global signature line has 63 bytes, expected 64"},
  };
  for (const auto& c : signature_cases) {
    auto signature = decode_signature(c.text);
    ASSERT_FALSE(signature) << c.text;
    EXPECT_EQ(signature.error(), c.error);
  }
  // Decoding checks form alone, so filler bytes pass; whether they verify is for
  // `verify_signature`. The comment loses just its fixed prefix and keeps its own colon, and the
  // last line needs no line end.
  auto signature =
      decode_signature(encode_base64("c\n" + sig_line + "\ntrusted comment: a: b\n" + global_line));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->trusted_comment, "a: b");
}

}  // namespace
}  // namespace kavelo::update
