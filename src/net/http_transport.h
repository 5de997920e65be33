#pragma once
// The platform's part of the HTTP client: one request and response at a time, with no redirect
// of its own, and the URL arithmetic the redirect loop needs. The loop itself, the header rules
// and the error texts are the client's own (http_client.cpp) and the same on every platform.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kavelo::http::transport {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // with the scheme's default filled in

  bool operator==(const UrlParts&) const = default;
};

// The parts of an absolute URL. A URL of another scheme than http and https parses with its
// scheme (so that it can be refused by name); err: why it does not parse.
Result<UrlParts> parse_url(const std::string& url);

// The absolute URL a Location header leads to from `base`, when it parses; any scheme.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

// The head of a response that is not an interim (1xx) answer.
struct Head {
  long status = 0;
  std::optional<std::string> content_length;  // the header's text as sent
  std::optional<std::string> location;
};

// Receives what one exchange brings; returning false from either stops the transfer.
class Receiver {
 public:
  virtual bool on_head(const Head& head) = 0;
  virtual bool on_body(std::string_view piece) = 0;

 protected:
  ~Receiver() = default;
};

enum class Ending {
  kComplete,  // the whole response arrived
  kStopped,   // the receiver asked to stop
  kStalled,   // nothing arrived for the stall limit
  kFailed,    // the detail says what went wrong, in the system's words
};

struct Outcome {
  Ending ending = Ending::kComplete;
  std::string detail;
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One client for the hops of a redirect chain. Certificates are verified with the system's trust
// store and proxies are the system's (or the environment's, where that is the custom).
class Connection {
 public:
  // An empty user agent sends no User-Agent header. Err: why the client could not be built.
  static Result<std::unique_ptr<Connection>> open(const std::string& user_agent);
  virtual ~Connection() = default;

  // One GET of an absolute http or https URL with exactly these header fields (already checked),
  // redirects not followed.
  virtual Outcome exchange(const std::string& url, const HeaderFields& fields,
                           std::chrono::milliseconds stall_limit, Receiver& receiver) = 0;
};

}  // namespace kavelo::http::transport
