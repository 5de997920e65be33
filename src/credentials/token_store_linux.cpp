// The token store on Linux: the Secret Service (gnome-keyring, KWallet ...) through libsecret.
// The entry is found by two attributes, service "lumadeck" and username "agent_token", and not by
// schema name, so an entry that another program stored under the same attributes is read too.
#include <libsecret/secret.h>

#include <memory>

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

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A D-Bus or I/O failure means the store could not be reached at all (no session bus, no Secret
// Service running); anything else is a failure of the store itself.
std::string error_text(const GError* error) {
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  return std::string(unreachable ? kUnreachablePrefix : kFailurePrefix) + error->message;
}

// Another program may have stored an entry under the same two attributes but its own schema. The
// store replaces only an entry of our own schema, so once ours is written the others are removed:
// otherwise a lookup could still find the older entry and the last save would not win.
void remove_entries_of_other_schemas() {
  GList* found =
      secret_password_search_sync(token_schema(), SECRET_SEARCH_ALL, nullptr, nullptr, "service",
                                  kServiceName.data(), "username", kUserName.data(), nullptr);
  for (GList* node = found; node; node = node->next) {
    if (!SECRET_IS_ITEM(node->data)) continue;
    SecretItem* item = SECRET_ITEM(node->data);
    gchar* schema_name = secret_item_get_schema_name(item);
    if (g_strcmp0(schema_name, token_schema()->name) != 0)
      secret_item_delete_sync(item, nullptr, nullptr);
    g_free(schema_name);
  }
  g_list_free_full(found, g_object_unref);
}

}  // namespace

Status save_token(const std::string& token) {
  if (auto refusal = too_long_error(token)) return fail(*refusal);
  // secret_value_new copies into libsecret's locked memory, which is wiped when released.
  SecretValue* value =
      secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain");
  GError* raw_error = nullptr;
  gboolean stored = secret_password_store_binary_sync(
      token_schema(), SECRET_COLLECTION_DEFAULT, "Kavelo agent token", value, nullptr, &raw_error,
      "service", kServiceName.data(), "username", kUserName.data(), nullptr);
  secret_value_unref(value);
  ErrorPtr error(raw_error);
  if (!stored) return fail(error ? error_text(error.get()) : std::string(kFailurePrefix));
  remove_entries_of_other_schemas();
  return {};
}

Result<std::optional<std::string>> load_token() {
  GError* raw_error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(token_schema(), nullptr, &raw_error,
                                                          "service", kServiceName.data(),
                                                          "username", kUserName.data(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return fail(error_text(error.get()));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string token(bytes, length);
  secret_value_unref(value);
  if (!is_valid_utf8(token)) {
    wipe(token);
    return fail(std::string(kNotUtf8Text));
  }
  return std::optional<std::string>(std::move(token));
}

Status clear_token() {
  GError* raw_error = nullptr;
  // Answers FALSE without an error when there was nothing to delete: that is success too.
  secret_password_clear_sync(token_schema(), nullptr, &raw_error, "service", kServiceName.data(),
                             "username", kUserName.data(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return fail(error_text(error.get()));
  return {};
}

}  // namespace kavelo::credentials
