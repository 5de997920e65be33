#pragma once
// The update manifest: the JSON document the update endpoint answers with, describing the newest
// release. Fields other than the ones read here are ignored.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/semver.h"

namespace kavelo::update {

struct Release {
  Version version;
  std::string url;        // the package's address, in normal form and allowed by the policy
  std::string signature;  // Base64 of the package's signature text
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Reads a manifest: `version` (or `name`), optional `notes` and RFC 3339 `pub_date`, then the
// package from the first of `platform_keys` present in `platforms`, or from the top-level `url`
// and `signature` when there is no `platforms`.
Result<Release> parse_manifest(std::string_view body,
                               std::span<const std::string_view> platform_keys);

}  // namespace kavelo::update
