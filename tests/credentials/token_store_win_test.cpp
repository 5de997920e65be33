// The token store against the real Credential Manager (Wine's, when run under Wine).
#include <windows.h>
// windows.h first: the credential header relies on its types.
#include <wincred.h>

#include <gtest/gtest.h>

#include "credentials/token_store.h"

namespace kavelo::credentials {
namespace {

// Has to equal the target name that save_token and load_token use, since the helpers below reach
// the entry past the store's own functions.
constexpr wchar_t kTarget[] = L"agent_token.lumadeck";

// All tests work on one real entry of the current user, so it is cleared before and after each of
// them.
class TokenStoreWin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(clear_token()); }
  void TearDown() override { (void)clear_token(); }

  // An entry of our target written by another program, with a blob of its choosing.
  static void write_foreign_entry(const std::string& blob) {
    // TargetName and UserName are pointers to non-const text, so both get writable local copies
    // that outlive the call.
    std::wstring target(kTarget);
    wchar_t user[] = L"someone-else";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    // The size is in bytes and counts no terminator, which allows blobs with an odd length or with
    // none at all.
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // The field is not const, but CredWriteW only reads the blob.
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
    // Persistence and user name both differ from what save_token writes, so the entry is
    // recognisably another program's.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  }

  // An owned copy of the entry's fields, valid after the system's buffer is freed.
  struct Stored {
    std::string blob;
    std::wstring user;
    DWORD persist;
  };
  static Stored read_entry() {
    CREDENTIALW* credential = nullptr;
    // EXPECT_TRUE and not ASSERT_TRUE, because this function returns a value; the null check below
    // then ends it early.
    EXPECT_TRUE(CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) << GetLastError();
    if (!credential) return {};
    // The blob has no terminator, so its length comes from CredentialBlobSize. Everything is
    // copied before CredFree releases the whole block.
    Stored stored{std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                              credential->CredentialBlobSize),
                  credential->UserName ? credential->UserName : L"", credential->Persist};
    CredFree(credential);
    return stored;
  }
};

TEST_F(TokenStoreWin, NoEntryLoadsAsNull) {
  auto loaded = load_token();
  ASSERT_TRUE(loaded) << loaded.error();
  // A missing entry is a successful load without a token, not an error.
  EXPECT_EQ(*loaded, std::nullopt);
}

TEST_F(TokenStoreWin, RoundTripsKoreanAndTextOutsideTheBasicPlaneAsUtf16WithoutNul) {
  const std::string token = "tok-한국어-\xF0\x9F\x98\x80";
  ASSERT_TRUE(save_token(token));
  auto loaded = load_token();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, token);

  Stored stored = read_entry();
  const std::u16string units = u"tok-한국어-\U0001F600";
  // Comparing the raw bytes catches what a round trip cannot: a wrong encoding or an added NUL
  // that load_token would undo again.
  EXPECT_EQ(stored.blob, std::string(reinterpret_cast<const char*>(units.data()),
                                     units.size() * 2));  // little-endian, no terminating NUL
  EXPECT_EQ(stored.user, L"agent_token");
  EXPECT_EQ(stored.persist, DWORD{CRED_PERSIST_ENTERPRISE});
}

TEST_F(TokenStoreWin, LastSaveWinsAndClearingTwiceSucceeds) {
  ASSERT_TRUE(save_token("first"));
  ASSERT_TRUE(save_token("second"));
  // value() here opens the outer result, and the optional inside is compared with the text.
  EXPECT_EQ(load_token().value(), "second");
  EXPECT_TRUE(clear_token());
  EXPECT_TRUE(clear_token());
  EXPECT_EQ(load_token().value(), std::nullopt);
}

TEST_F(TokenStoreWin, StoresAtMost1280CodeUnitsAndKeepsTheEarlierEntryOnRefusal) {
  const std::string longest(1280, 'a');
  ASSERT_TRUE(save_token(longest));
  EXPECT_EQ(load_token().value(), longest);

  auto refused = save_token(std::string(1281, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // 640 characters outside the Basic Multilingual Plane fill the limit, one more passes it.
  std::string astral;
  // 641 characters of two units each are 1282 units, above 1280, although counting characters
  // would let them through.
  for (int i = 0; i < 641; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(save_token(astral));
  // Still the first token, after two refusals.
  EXPECT_EQ(load_token().value(), longest);
}

TEST_F(TokenStoreWin, ReadsEntriesOfOtherProgramsByTheirUtf16Blob) {
  struct Case {
    const char* what;
    std::string blob;
    std::optional<std::string> token;  // std::nullopt: "Data is not UTF-8 encoded"
  };
  // The explicit lengths keep the NUL bytes. Three bytes cannot be split into two-byte units; the
  // bytes 00 D8 are the unit 0xD800, a high surrogate with nothing after it, and 00 DC are 0xDC00,
  // a low one with nothing before it. An empty blob is an empty token, which differs from no
  // entry.
  const Case cases[] = {
      {"valid UTF-16LE", std::string("h\0i\0", 4), "hi"},
      {"odd number of bytes", std::string("h\0i", 3), std::nullopt},
      {"unpaired high surrogate", std::string("a\0\x00\xD8", 4), std::nullopt},
      {"unpaired low surrogate at the start",
       std::string("\x00\xDC"
                   "a\0",
                   4),
       std::nullopt},
      {"empty blob", std::string(), ""},
  };
  // Each write replaces the entry of the case before, since target and type stay the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_foreign_entry(c.blob);
    auto loaded = load_token();
    if (c.token) {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(*loaded, *c.token);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), "Data is not UTF-8 encoded");
    }
  }
  // Replacing the entry heals it.
  ASSERT_TRUE(save_token("fresh"));
  // Saving does not need the old blob to be readable.
  EXPECT_EQ(load_token().value(), "fresh");
}

}  // namespace
}  // namespace kavelo::credentials
