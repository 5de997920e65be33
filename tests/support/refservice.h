#pragma once
// The reference web service, started for one test on 127.0.0.1 at a free port and stopped at the
// end (or when the thread that started it ends, so a crashed test leaves no service behind).
// Requests to it go through plain libcurl, independent of the launcher's own HTTP client.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kavelo::test {

struct RefServiceOptions {
  // Further command-line options, e.g. {"--update-dir", folder} or {"--modules", folder}.
  std::vector<std::string> args;
  // Where the accounts file lives; default: a fresh temporary folder.
  std::optional<std::filesystem::path> data_folder;
  // One line per request on the test's standard error.
  bool log_requests = false;
  // The download routes' test knobs (tools/refservice/delivery.h), off unless a test asks.
  bool test_knobs = false;
};

struct HttpReply {
  long status = 0;  // 0 when no answer arrived
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
  Json json() const;  // the body as JSON (discarded when it is none)
};

// The query knob "location=…" that redirects once to `url` (percent-encoded).
std::string location_knob(std::string_view url);

// The same address with 127.0.0.1 written as 0.0.0.0: it reaches this machine too, but it is not
// a loopback host, so it stands in for an address out on the network.
std::string on_unspecified_address(std::string url);

class RefService {
 public:
  explicit RefService(RefServiceOptions options = {});
  ~RefService();
  RefService(const RefService&) = delete;
  RefService& operator=(const RefService&) = delete;

  const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }
  int port() const { return port_; }
  const std::filesystem::path& data_folder() const { return data_folder_; }
  pid_t pid() const { return process_->pid(); }

  // A request to the service; `path` is appended to the base URL.
  HttpReply request(const std::string& method, std::string_view path, const std::string& body = "",
                    const std::vector<std::string>& header_lines = {}) const;
  // Creates an account and answers its agent token (empty, with a test failure, on refusal).
  std::string sign_up(const std::string& email = "tester@example.com",
                      const std::string& password = "correct horse");
  // The manifest entry of one module as the service offers it to this token.
  Json module_entry(const std::string& token, std::string_view id) const;

 private:
  std::unique_ptr<TempDir> own_data_;
  std::filesystem::path data_folder_;
  std::unique_ptr<BackgroundProcess> process_;
  std::string base_url_;
  int port_ = 0;
};

}  // namespace kavelo::test
