/*
 * Turns the JSON text of an update manifest into a Release, or into an error that names what is at
 * fault. parse_manifest takes the fields in a fixed order and stops at the first failure, leaving
 * the package for last. read_package serves both a platform entry and the top level; the `where`
 * prefix passed down to the field readers makes a nested field show up in errors under its full
 * path.
 */
#include "update/manifest.h"

#include "core/json.h"
#include "update/rfc3339.h"
#include "update/transport_policy.h"

namespace kavelo::update {
namespace {

std::unexpected<std::string> manifest_error(const std::string& detail) {
  return fail("manifest: " + detail);
}

// An optional string field: absent and null read as none, any other type fails.
Result<std::optional<std::string>> optional_string(const Json& object, const std::string& key,
                                                   const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return manifest_error("`" + where + key + "` is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Builds on optional_string, so a null field counts as missing, while one of the wrong type keeps
// its own message.
Result<std::string> required_string(const Json& object, const std::string& key,
                                    const std::string& where) {
  auto value = optional_string(object, key, where);
  if (!value) return fail(value.error());
  if (!*value) return manifest_error("missing `" + where + key + "`");
  return std::move(**value);
}

struct Package {
  std::string url;
  std::string signature;
};

// `url` and `signature` of an object (the manifest itself or one platform entry).
Result<Package> read_package(const Json& object, const std::string& where) {
  auto url = required_string(object, "url", where);
  if (!url) return fail(url.error());
  auto signature = required_string(object, "signature", where);
  if (!signature) return fail(signature.error());
  // The Package carries the address that the check returns, not the manifest's own spelling, so
  // later users get the checked form.
  auto checked = checked_update_url(*url);
  if (!checked) return manifest_error("`" + where + "url`: " + checked.error());
  return Package{std::move(*checked), std::move(*signature)};
}

Result<Package> read_platform_package(const Json& platforms,
                                      std::span<const std::string_view> keys) {
  if (!platforms.is_object()) return manifest_error("`platforms` is not an object");
  // Every entry has to be well formed, not only the one this platform uses.
  for (const auto& [key, entry] : platforms.items()) {
    if (!entry.is_object()) return manifest_error("`platforms." + key + "` is not an object");
    if (auto package = read_package(entry, "platforms." + key + "."); !package) {
      return fail(package.error());
    }
  }
  std::string tried;
  // The order of `keys` decides, not the order in the manifest. With the keys
  // "linux-x86_64-binary" and "linux-x86_64" and only the second present, the first lookup misses
  // and is noted in `tried`, and the second returns its entry.
  for (auto key : keys) {
    auto it = platforms.find(std::string(key));
    if (it != platforms.end()) return read_package(*it, "platforms." + std::string(key) + ".");
    tried += tried.empty() ? "" : ", ";
    tried += key;
  }
  return manifest_error("no platform entry for " + tried);
}

}  // namespace

Result<Release> parse_manifest(std::string_view body,
                               std::span<const std::string_view> platform_keys) {
  // With exceptions off, a syntax error comes back as a discarded value, so that is tested before
  // the document is used.
  Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return manifest_error("not valid JSON");
  if (!document.is_object()) return manifest_error("not a JSON object");

  Release release;
  auto version_text = optional_string(document, "version", "");
  if (!version_text) return fail(version_text.error());
  // `name` is consulted only when `version` is absent or null; a `version` of another type has
  // already failed above.
  if (!*version_text) {
    version_text = optional_string(document, "name", "");
    if (!version_text) return fail(version_text.error());
    if (!*version_text) return manifest_error("missing `version`");
  }
  auto version = parse_version(**version_text);
  if (!version)
    return manifest_error("invalid version \"" + **version_text + "\": " + version.error());
  release.version = std::move(*version);

  auto notes = optional_string(document, "notes", "");
  if (!notes) return fail(notes.error());
  release.notes = std::move(*notes);

  auto pub_date = optional_string(document, "pub_date", "");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return manifest_error("`pub_date` is not an RFC 3339 date-time: \"" + **pub_date + "\"");
  }
  release.pub_date = std::move(*pub_date);

  auto platforms = document.find("platforms");
  // A null `platforms` counts as absent and leads to the top-level fields. An empty object does
  // not: it fails for want of a matching entry, even if a top-level `url` exists.
  auto package = platforms != document.end() && !platforms->is_null()
                     ? read_platform_package(*platforms, platform_keys)
                     : read_package(document, "");
  if (!package) return fail(package.error());
  release.url = std::move(package->url);
  release.signature = std::move(package->signature);
  return release;
}

}  // namespace kavelo::update
