// The token store on Linux: the Secret Service (gnome-keyring, KWallet ...) through libsecret.
// The entry is found by two attributes, service "lumadeck" and username "agent_token", and not by
// schema name, so an entry that another program stored under the same attributes is read too.
#include <libsecret/secret.h>

#include "core/glib_holders_linux.h"
#include "core/utf8.h"
#include "credentials/token_rules.h"
#include "credentials/token_store.h"

namespace kavelo::credentials {

namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {"com.kavelo.AgentToken",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

using SecretValuePtr =
    glib::RefPtr<SecretValue, glib::CountedRefs<secret_value_ref, secret_value_unref>>;

// A D-Bus or I/O failure means the store could not be reached at all (no session bus, no Secret
// Service running); anything else is a failure of the store itself.
std::string error_text(const glib::Error& error) {
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  return std::string(unreachable ? kUnreachablePrefix : kFailurePrefix) + error->message;
}

// Another program may have stored an entry under the same two attributes but its own schema. The
// store replaces only an entry of our own schema, so once ours is written the others are removed:
// otherwise a lookup could still find the older entry and the last save would not win.
void remove_entries_of_other_schemas() {
  const glib::ObjectList found(
      secret_password_search_sync(token_schema(), SECRET_SEARCH_ALL, nullptr, nullptr, "service",
                                  kServiceName.data(), "username", kUserName.data(), nullptr));
  for (GList* node = found.get(); node; node = node->next) {
    if (!SECRET_IS_ITEM(node->data)) continue;
    SecretItem* item = SECRET_ITEM(node->data);
    const glib::CString schema_name(secret_item_get_schema_name(item));
    if (g_strcmp0(schema_name.get(), token_schema()->name) != 0)
      secret_item_delete_sync(item, nullptr, nullptr);
  }
}

}  // namespace

Status save_token(const std::string& token) {
  if (auto refusal = too_long_error(token)) return fail(*refusal);
  // secret_value_new copies into libsecret's locked memory, which is wiped when released.
  const auto value = SecretValuePtr::adopt(
      secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
  glib::Error error;
  const gboolean stored = secret_password_store_binary_sync(
      token_schema(), SECRET_COLLECTION_DEFAULT, "Kavelo agent token", value.get(), nullptr,
      error.out(), "service", kServiceName.data(), "username", kUserName.data(), nullptr);
  if (!stored) return fail(error ? error_text(error) : std::string(kFailurePrefix));
  remove_entries_of_other_schemas();
  return {};
}

Result<std::optional<std::string>> load_token() {
  glib::Error error;
  const auto value = SecretValuePtr::adopt(secret_password_lookup_binary_sync(
      token_schema(), nullptr, error.out(), "service", kServiceName.data(), "username",
      kUserName.data(), nullptr));
  if (error) return fail(error_text(error));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string token(bytes, length);
  if (!is_valid_utf8(token)) {
    wipe(token);
    return fail(std::string(kNotUtf8Text));
  }
  return std::optional<std::string>(std::move(token));
}

Status clear_token() {
  glib::Error error;
  // Answers FALSE without an error when there was nothing to delete: that is success too.
  secret_password_clear_sync(token_schema(), nullptr, error.out(), "service", kServiceName.data(),
                             "username", kUserName.data(), nullptr);
  if (error) return fail(error_text(error));
  return {};
}

}  // namespace kavelo::credentials
