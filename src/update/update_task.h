#pragma once
// The launcher's self-update, run once per start on a thread of its own: it writes the update log,
// asks the update endpoint for a newer release, announces it to the page, counts down, downloads
// and verifies the signed package and hands over to it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/event_sink.h"
#include "update/updater.h"

namespace kavelo::update {

struct UpdateSettings {
  // The update endpoint: an https URL (plain http only to a loopback host).
  std::string endpoint;
  // The update public key: Base64 of the two-line public key text.
  std::string public_key;
  // The running launcher's version (a semantic version).
  std::string current_version;
  // The file that a Linux package replaces; empty means the running executable.
  std::filesystem::path install_target;
  // Largest manifest body and package accepted, in bytes (updater.h).
  std::uint64_t manifest_limit = kManifestLimit;
  std::uint64_t package_limit = kPackageLimit;
};

// The build's own settings: the service's default host + "/downloads/latest.json", the release
// key and the launcher's version; the running executable as the install target.
UpdateSettings default_update_settings();

enum class UpdateResult {
  kNotSetUp,       // the settings were unusable ("updater() err: ")
  kCheckFailed,    // "check err: ", reported to the page as no update
  kNoUpdate,       // nothing newer
  kInstalled,      // the package replaced the launcher; restart was called
  kInstallFailed,  // download, verification or hand-over failed ("update-error")
};

struct UpdateOutcome {
  UpdateResult result;
  // What went wrong, for a developer (empty on success or when nothing was found).
  std::string detail;
};

// Runs the whole task on the calling thread: log, check, events, countdown, download,
// verification and hand-over. Blocks for the countdown (about 5.4 s) when an update is found.
// `restart` is called after a successful hand-over; it may be empty (nothing is restarted).
UpdateOutcome run_update_task(const UpdateSettings& settings, EventSink& events,
                              const std::function<void()>& restart);

}  // namespace kavelo::update
