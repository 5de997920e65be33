#pragma once
// A streaming HTTP GET, shared by the module download and the self-update. It speaks
// only http and https (for the first URL and for every redirect), lets the caller check every
// address of a redirect chain, follows at most a given number of redirects, and never sends the
// Authorization header to another origin (scheme, host and port) than the one it was given for.
// Every URL is read once, by the URL Standard's parser (url/url.h): the first one, each redirect
// target (resolved against the URL it came from, as a browser resolves it), the scheme and origin
// the rules look at, and the serialised URL the transport is handed, so that no transport reads
// a host of its own out of text that the rules read otherwise.
// The platform's transport (http_transport.h) carries each hop: libcurl on Linux, with proxies
// from the environment (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY, in upper or lower case);
// WinHTTP on Windows, with the system's proxy settings. Certificates are verified with the
// system's trust store. There is no overall
// timeout: a transfer may take as long as it needs while data keeps arriving, and ends only when
// nothing at all has arrived for the stall limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/content_length.h"
#include "url/url.h"

namespace kavelo::http {

// How long a transfer may go without receiving a single byte before it is ended.
inline constexpr std::chrono::milliseconds kDefaultStallLimit = std::chrono::seconds(60);

// Checks an address before any request goes there: the first URL and every redirect target, as
// the parser read it. An error refuses the address; its text says why.
using AddressCheck = std::function<Status(const url::Url& url)>;

struct Request {
  std::string url;
  // Sent in this order. An "Authorization" header is dropped on a redirect to another origin.
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty: no User-Agent header at all.
  std::string user_agent;
  long max_redirects = 10;
  // Empty: every http and https address is allowed.
  AddressCheck check_address;
  std::chrono::milliseconds stall_limit = kDefaultStallLimit;
  // How the final response's Content-Length is read (content_length.h).
  LengthSign content_length_sign = LengthSign::kRefused;
};

// What is known once the final response's head has arrived.
struct ResponseHead {
  long status = 0;
  // The body length the Content-Length header announces, when it reads as one under the
  // request's rule.
  std::optional<std::uint64_t> content_length;
  // The serialised URL that answered.
  std::string final_url;
};

// Which step failed, so each caller can choose its own error tag.
enum class FailureStage {
  kClient,  // the client could not be set up
  kSend,    // building or sending the request, connecting, TLS, redirects
  kBody,    // reading the body after the head arrived
  kAborted  // a callback asked to stop (its own error text is returned as the description)
};

struct Failure {
  FailureStage stage;
  std::string description;  // e.g. "error sending request for url (http://…): Connection refused"
};

// Called once with the final response's head (after any redirects), before the first chunk and also
// when the body is empty; returning an error stops the transfer (kAborted).
using HeadHandler = std::function<Status(const ResponseHead&)>;
// Called for every piece of the body, in the sizes the client delivers; an error stops the
// transfer (kAborted).
using ChunkHandler = std::function<Status(std::string_view chunk)>;

// Runs the request to its end on the calling thread. Descriptions name the kind of failure and the
// URL concerned, serialised once it parses: "builder error for url (…): …" (a URL that does not
// parse, with the parser's text; a scheme other than http and https; a header value with control
// characters), "refused request for url (…): …" (the address check's reason), "error sending
// request for url (…): …", "error following redirect for url (…): …" (too many redirects, a
// target the check refuses), "error decoding response body for url (…): …", "transfer stalled for
// url (…): no data arrived for 60 s" (kSend before the head, kBody after).
std::expected<ResponseHead, Failure> get(const Request& request, const HeadHandler& on_head,
                                         const ChunkHandler& on_chunk);

// True when both are absolute http or https URLs with the same scheme, host and port (the
// scheme's default port filled in): the only redirects that keep the Authorization header.
bool same_origin(const std::string& a, const std::string& b);

}  // namespace kavelo::http
