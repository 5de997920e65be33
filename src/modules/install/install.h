#pragma once
// install_module: download the module archive with the token, check its SHA-256, unpack it into
// the module folder and remove the other versions.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/event_sink.h"
#include "core/result.h"
#include "net/http_client.h"

namespace kavelo::modules {

struct InstallRequest {
  std::string id;
  std::string version;
  std::string download_url;
  std::string token;
  std::string expected_sha256;
  // A download that receives nothing for this long ends with "stream: " (or "send: " before the
  // response arrived), so that a stalled server never holds the module's lock for good.
  std::chrono::milliseconds stall_limit = http::kDefaultStallLimit;
};

// Runs the whole install on the calling thread, sending "install-progress" for every chunk.
//
// Installs of one module id run one after another, in one process or several (module_lock.h): a
// second install of the same id waits until the first has ended, since both would use the same
// temporary archive and the unpacking of one removes the other's version folders. Installs of
// different modules run side by side. Each install first clears away the staging folders that
// installs ended by force left behind, of any module whose install is not running.
Status install_module(const InstallRequest& request, EventSink& events);

class EarlyUnpacking;

// The rest of install_module once the download has written the temporary archive into
// `module_folder` and answered its `digest`. On a mismatch with `expected_sha256` the early
// unpacking's staging folder goes first, then the archive and, unless `installed_before` (the
// folder held an installed copy), the module folder; the install fails with
// "sha_mismatch:expected={}:got={}". Otherwise the archive is unpacked (finish_install, which
// takes what `early` unpacked where the archive agrees with it).
Status verify_and_unpack(const std::filesystem::path& module_folder, const std::string& version,
                         bool installed_before, const std::string& digest,
                         const std::string& expected_sha256, std::unique_ptr<EarlyUnpacking> early);

}  // namespace kavelo::modules
