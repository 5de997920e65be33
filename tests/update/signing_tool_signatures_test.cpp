// Signatures the signing tool made once, checked on every platform's crypto library: the
// prehashed and the legacy form, and the ways a signature must be refused.
#include <gtest/gtest.h>

#include "update/signature.h"

namespace kavelo::update {
namespace {

// The package "MZ new launcher\0bytes", signed for release 1.2.3.
const std::string kPackage("MZ new launcher\0bytes", 21);

// The key that made kPrehashed and kLegacy, in the Base64 form decode_public_key takes. Its id
// prints as B734B960A537F33E, which the refusal of another key's signature quotes below, so the
// key and both signatures can be replaced only together.
const char kPublicKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjczNEI5NjBBNTM3RjMzRQpSV1ErOHplbFlMaz"
    "B0NDEyaW5GWmpjQWs2OEdpa3BuQVE5NC9LdXVpcEJHUXA4Y3N2bkwwVmhZLwo=";
const char kPrehashed[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRKzh6ZWxZTGswdH"
    "c3RVQxSGhKdnF3akFVSU1tN1NLdi80clFhc1Z6UUhBdHdFZ2ViTlJBYmdZa3VsTW50MHpZTnRwOXIydGZCeWR2WXZ5"
    "TWJrOU5qVXY4R3VZK3l0RUFrPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzE4MDAwMDAwCWZpbGU6a2F2ZW"
    "xvLXNldHVwLmV4ZQloYXNoZWQJdmVyc2lvbjoxLjIuMwpOZjVya2tEbUtnYmN0YzVmc0NqbWprck9OOXduQ3VVcDV1"
    "QkY0MzBNb2E3ZVMxR0dzMHUwMmdiWjRlL2wrc2QrSVFQYVAzYzdZc0VYR3ZQK2ZlYlNCQT09Cg==";
const char kLegacy[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldRKzh6ZWxZTGswdH"
    "pOUG5NN2hpc3BIdlBienNlTllQdlI1dFVGemtGSW5tZUVJb0dGeWZ2Y2xPRWpRNFBnbEtLaDZGRVhJUVhacEpxa1hJ"
    "Rk1kcitpeE01UitNV3VKY2dJPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzE4MDAwMDAwCWZpbGU6a2F2ZW"
    "xvLXNldHVwLmV4ZQl2ZXJzaW9uOjEuMi4zCjRibmxSR0Y3MFp3S0w0dmd0OXMwcUJmd0FSUGduUFJJbVRLUHMvQXVz"
    "bXRGa1hIRTd3RWJmdXdRMjNvTFdoa2ZaNzlEM2lxMHowSkp0cG1STWtCVEFnPT0K";
// The same package signed by another key.
const char kByAnotherKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRTzZyZ09zRFZ0dl"
    "F2ZzhGNVdzUWJXaFZac2lzeUJ0Z0UwUzFmQ3hxcFZsOHpTM2dLQ216WTlkKzZTaExYTGd1RUV0MHVzZEM5U29yQ3Rr"
    "K05XK0lKNk5kS3VwSFU3UEFBPQp0cnVzdGVkIGNvbW1lbnQ6IHZlcnNpb246MS4yLjMKb2JYUkRpa1dIdGI3S1ZSWE"
    "xwNmZFSVhIdzluODFxNlFVc3FDNUlDTkprdy9WQjFQQ28wZllkYUQ1amlzWjM0T25Gb0hXRXlTUlpNdVJiWVVoUzE0"
    "RFE9PQo=";

// Takes each form down both paths: verify_signature over the whole package, and SignatureCheck fed
// in pieces. Pieces of one byte put a boundary at every position, the zero byte included, so a
// result that hangs on how the data was split would show here.
TEST(SigningToolSignatures, BothFormsVerifyWholeAndInPieces) {
  auto key = decode_public_key(kPublicKey);
  ASSERT_TRUE(key) << key.error();
  for (const char* text : {kPrehashed, kLegacy}) {
    auto signature = decode_signature(text);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signed_version(signature->trusted_comment), "1.2.3");
    EXPECT_TRUE(verify_signature(kPackage, *signature, *key));

    SignatureCheck check(*signature, *key);
    // The view points at the loop variable, so it is good only during this add call.
    for (char byte : kPackage) check.add(std::string_view(&byte, 1));
    // finish gets a callback that returns the whole package, so a check can go over the bytes
    // again after the pieces have passed.
    EXPECT_TRUE(check.finish([] { return Result<std::string_view>(kPackage); }));
  }
}

// Each change is made alone, so the error text shows which check refused: the package, the trusted
// comment or the key id.
TEST(SigningToolSignatures, RefusesChangedDataCommentAndKey) {
  auto key = decode_public_key(kPublicKey);
  ASSERT_TRUE(key) << key.error();
  for (const char* text : {kPrehashed, kLegacy}) {
    auto signature = decode_signature(text);
    ASSERT_TRUE(signature) << signature.error();
    std::string changed = kPackage;
    // Flips the lowest bit of the last byte, 's' (0x73) to 'r' (0x72). The length stays 21, so
    // only the contents differ.
    changed.back() ^= 1;
    auto refused = verify_signature(changed, *signature, *key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "signature: the package does not match its signature");
    // Cut short by one byte, as a download cut before its end would be.
    refused = verify_signature(std::string_view(kPackage).substr(0, kPackage.size() - 1),
                               *signature, *key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "signature: the package does not match its signature");

    // The package is unchanged here. The trusted comment is covered by a signature of its own;
    // without that, an appended version could pass as the signed one.
    auto edited = *signature;
    edited.trusted_comment += "\tversion:9.9.9";
    refused = verify_signature(kPackage, edited, *key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "signature: the trusted comment does not match its signature");
  }

  auto other = decode_signature(kByAnotherKey);
  ASSERT_TRUE(other) << other.error();
  // The package bytes are the ones this signature was made for, so the refusal comes from the key
  // ids, and it names both.
  auto refused = verify_signature(kPackage, *other, *key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "signature: made with key " + key_id_text(other->key_id) +
                                 ", expected key B734B960A537F33E");

  // The same key id with another key's signature bytes: the id alone proves nothing.
  auto forged = *other;
  forged.key_id = key->key_id;
  // With equal ids the comparison of ids passes, and the signature over the package has to refuse.
  refused = verify_signature(kPackage, forged, *key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "signature: the package does not match its signature");
}

}  // namespace
}  // namespace kavelo::update
