#pragma once
// The platform's part of the HTTP client: one request and response at a time, with no redirect
// of its own. The loop itself, the header rules, every reading of a URL and the error texts are
// the client's own (http_client.cpp) and the same on every platform.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kavelo::http::transport {

// Where one request goes, as the client's URL parser read it. A transport takes the serialised
// URL or its parts from here and never reads the URL's text in its own way, so the host it
// connects to is the host the client's rules judged.
struct Address {
  std::string scheme;      // "http" or "https"
  std::string href;        // the serialised URL without its fragment, which is never sent
  std::string host;        // lower-case ASCII domain, dotted IPv4 or "[IPv6]"
  std::uint16_t port = 0;  // the scheme's default filled in
  std::string target;      // the path and the query: what the request line names
};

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

  // One GET of the address with exactly these header fields (already checked), redirects not
  // followed.
  virtual Outcome exchange(const Address& address, const HeaderFields& fields,
                           std::chrono::milliseconds stall_limit, Receiver& receiver) = 0;
};

}  // namespace kavelo::http::transport
