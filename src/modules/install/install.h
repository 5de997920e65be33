#pragma once
// install_module: download the module archive with the token, check its SHA-256, unpack it into
// the module folder and remove the other versions.
#include <chrono>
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

}  // namespace kavelo::modules
