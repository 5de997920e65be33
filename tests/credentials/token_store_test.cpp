// These tests use the real Secret Service: scripts/test-session runs them inside a private D-Bus
// session with an unlocked gnome-keyring.
#include "credentials/token_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "core/glib_holders_linux.h"
#include "support/cli.h"

namespace kavelo::credentials {
namespace {

// One code point outside the Basic Multilingual Plane: four bytes here in UTF-8, two units in
// UTF-16.
const std::string kEmoji = "\xF0\x9F\x98\x80";

using SecretValuePtr =
    glib::RefPtr<SecretValue, glib::CountedRefs<secret_value_ref, secret_value_unref>>;

// The store is shared by the whole session and outlives a test, so the entry is cleared both
// before and after each test. The foreign helpers go straight to libsecret, so they can put in and
// look up what the token functions themselves did not write.
class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp at once and the test body does not run, so without a session bus
    // no test fails for want of a store.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs scripts/test-session";
    ASSERT_TRUE(clear_token());
  }
  // GoogleTest calls this after a skipped SetUp too, where clearing may well fail, so the result
  // is dropped.
  void TearDown() override { (void)clear_token(); }

  // Writes the entry the way another program would: a generic schema with the same attributes.
  static const SecretSchema* generic_schema() {
    // Static because callers get a pointer to it. With SECRET_SCHEMA_NONE libsecret matches the
    // schema's name as well as the attributes, so lookups through this schema find only entries
    // stored under the generic name. The null name ends the attribute list.
    static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                         SECRET_SCHEMA_NONE,
                                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &generic;
  }

  // Stores raw bytes with an explicit length, which lets a test plant a value that is not valid
  // UTF-8.
  static void store_foreign(const std::string& bytes) {
    const auto value = SecretValuePtr::adopt(
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
    glib::Error error;
    ASSERT_TRUE(secret_password_store_binary_sync(generic_schema(), nullptr, "other program",
                                                  value.get(), nullptr, error.out(), "service",
                                                  "lumadeck", "username", "agent_token", nullptr))
        << error.message_or("");
  }

  // False once the entry under the generic schema name is gone, even if one with the same
  // attributes exists under another name.
  static bool foreign_entry_exists() {
    return static_cast<bool>(SecretValuePtr::adopt(
        secret_password_lookup_binary_sync(generic_schema(), nullptr, nullptr, "service",
                                           "lumadeck", "username", "agent_token", nullptr)));
  }
};

// A load has three outcomes: an error, success without a value, and success with one. Here the
// outer result must succeed while the inner optional is empty.
TEST_F(TokenStore, NothingStoredIsNullNotEmptyNotError) {
  auto loaded = load_token();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  // Clearing when nothing is stored counts as success, however often it is repeated.
  EXPECT_TRUE(clear_token());
  EXPECT_TRUE(clear_token());
}

TEST_F(TokenStore, SavedTokenComesBackUnchangedAndTheLastSaveWins) {
  // Mixes three-byte and four-byte characters, both quotes, a backslash and a line break, so
  // escaping or trimming on the way would show.
  const std::string token = "tok-\xED\x95\x9C" + kEmoji + "\"'\\\n end";
  ASSERT_TRUE(save_token("first"));
  ASSERT_TRUE(save_token(token));
  EXPECT_EQ(load_token()->value(), token);
  ASSERT_TRUE(clear_token());
  EXPECT_FALSE(load_token()->has_value());
}

TEST_F(TokenStore, TooLongTokenIsRefusedAndTheEarlierEntryStays) {
  // The limit counts UTF-16 bytes, two for each of these letters: 1280 letters make exactly 2560
  // and pass, 1281 make 2562 and are refused.
  ASSERT_TRUE(save_token(std::string(1280, 'x')));
  auto refused = save_token(std::string(1281, 'y'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // The refusal must come before anything is written, or the earlier token would be lost.
  EXPECT_EQ(load_token()->value(), std::string(1280, 'x'));
}

TEST_F(TokenStore, EntriesOfOtherProgramsAreReadAndBadBytesReported) {
  store_foreign("from-elsewhere");
  EXPECT_EQ(load_token()->value(), "from-elsewhere");
  // The bytes FF and FE occur nowhere in valid UTF-8. The entry has the same schema and attributes
  // as the one above and so replaces it.
  store_foreign("bad\xff\xfe");
  auto loaded = load_token();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Data is not UTF-8 encoded");
  // Saving replaces the damaged entry, whichever program wrote it.
  ASSERT_TRUE(save_token("fresh"));
  // Shows that the generic entry is really gone, since a load alone could not tell replacing it
  // from adding a second entry beside it.
  EXPECT_FALSE(foreign_entry_exists());
  EXPECT_EQ(load_token()->value(), "fresh");
}

TEST_F(TokenStore, CliRoundTripAndUnreachableStore) {
  auto saved = test::run_cli("save_token", {{"token", kEmoji + "z"}});
  EXPECT_EQ(saved.outcome, Json({{"ok", nullptr}}));
  auto loaded = test::run_cli("load_token", Json::object());
  EXPECT_EQ(loaded.outcome, Json({{"ok", kEmoji + "z"}}));

  // Without a session bus the store cannot be reached at all.
  test::RunOptions no_bus;
  // The override applies to this one run only, through its own options.
  no_bus.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  no_bus.env["DISPLAY"] = std::nullopt;
  auto unreachable = test::run_cli("load_token", Json::object(), no_bus);
  EXPECT_EQ(unreachable.exit_code, 1);
  // Only the prefix is compared; the text after it is left open and printed on failure.
  EXPECT_TRUE(unreachable.error().starts_with("Couldn't access platform secure storage: "))
      << unreachable.error();
}

}  // namespace
}  // namespace kavelo::credentials
