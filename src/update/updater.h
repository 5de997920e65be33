#pragma once
// The updater: asks the update endpoint for the newest release, downloads its package and checks
// the package's signature. Every request goes through the shared HTTP client, which speaks only
// http and https; plain http is refused unless the host is this machine.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "kavelo/build_settings.h"
#include "update/manifest.h"
#include "update/package_file.h"
#include "update/semver.h"
#include "update/signature.h"

namespace kavelo::update {

// A manifest is a few hundred bytes; a package is the launcher. Anything larger is a broken or
// hostile server, and is refused rather than let it fill the user's memory or disk.
inline constexpr std::uint64_t kManifestLimit = 4ull << 20;
inline constexpr std::uint64_t kPackageLimit = 2ull << 30;

struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;  // Base64 of the public key text
  std::string current_version;
  // Whether a release's signature must name its version (see Updater::check).
  bool require_signed_version = build::kRequireSignedVersion;
  std::uint64_t manifest_limit = kManifestLimit;  // bytes of the manifest body
  std::uint64_t package_limit = kPackageLimit;    // bytes of the package
};

// Called for every piece of the package as it arrives.
using ProgressHandler = std::function<void(std::uint64_t piece_length, std::uint64_t total)>;

class Updater {
 public:
  // Fails when the endpoint is not an allowed URL, the key does not decode or the current
  // version is not a semantic version.
  static Result<Updater> create(const UpdaterConfig& config);

  // The newest release when it is strictly newer than the running version, none otherwise. A newer
  // release whose signature names another version ("version:" in its trusted comment), or none
  // where a version is required, is refused: a package signed long ago cannot come back under a
  // higher version number.
  Result<std::optional<Release>> check() const;

  // The package, streamed into a private temporary file (package_file.h) and verified against the
  // key; its digest is computed as the bytes arrive, so memory stays flat whatever its size.
  Result<PackageFile> download_verified(const Release& release,
                                        const ProgressHandler& on_progress) const;

 private:
  Updater() = default;

  std::string endpoint_;
  PublicKey key_;
  Version current_;
  bool require_signed_version_ = true;
  std::uint64_t manifest_limit_ = kManifestLimit;
  std::uint64_t package_limit_ = kPackageLimit;
};

}  // namespace kavelo::update
