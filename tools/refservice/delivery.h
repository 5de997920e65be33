#pragma once
// How the download routes answer, steered by test knobs in the query string. The knobs are read
// only when the service runs with --test-knobs; otherwise the query is ignored.
//
//   status=N        answer status N (with a short text body) instead of the content
//   redirects=N     a chain of N redirects (302) back to the same route before the answer
//   location=URL    one redirect (302) to exactly this Location, which must stay on this machine
//   cross_port=1    redirect to the service's second port, whose download routes refuse any
//                   request that carries an Authorization header (400 "authorization leaked")
//   cross_host=1    redirect to the other loopback name (127.0.0.1 <-> localhost) on the same
//                   port, with expect_no_auth=1 added
//   expect_no_auth=1  answer 400 "authorization leaked" when an Authorization header arrives, and
//                   serve without a token otherwise
//   no_length=1     chunked transfer, no Content-Length
//   length=TEXT     send this literal Content-Length text with the whole body, then close
//   cut_after=N     close the connection after N body bytes
//   slow_ms=N       pause N milliseconds between pieces of the body
//   chunk=N         send the body in pieces of N bytes (default 256 KiB)
//
// The redirects come first (redirects, then location, cross_port, cross_host), then status, then
// the body knobs. Even with the knobs on, what they may ask is capped (the limits below), so that
// a test service reachable by others can neither be frozen nor used as an open redirect.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::refservice {

inline constexpr long kMaxRedirectsKnob = 20;
inline constexpr long kMaxPauseMs = 10'000;              // one pause between pieces
inline constexpr long kMaxPausesPerResponseMs = 60'000;  // all pauses of one response together
inline constexpr int kMaxSlowResponses = 8;              // responses with pauses at one time

struct Knobs {
  std::optional<int> status;
  long redirects = 0;
  std::optional<std::string> location;
  bool cross_port = false;
  bool cross_host = false;
  bool expect_no_auth = false;
  bool no_length = false;
  std::optional<std::string> length;
  std::optional<std::uint64_t> cut_after;
  long slow_ms = 0;
  std::size_t chunk = 256 * 1024;
  // Held while a response with pauses is being sent (see SlowResponses).
  std::shared_ptr<const void> slow_slot;
};

// Counts the responses that pause between pieces, so that slow bodies never take all of the
// service's threads.
class SlowResponses {
 public:
  // A slot held for as long as the answer lives; none when all of them are in use.
  std::shared_ptr<const void> take() const;

 private:
  mutable std::atomic<int> in_use_{0};
};

// True when a Location leads to this machine: a relative reference, or an absolute one whose host
// is empty, "localhost", a 127.0.0.0/8 or "0.0.0.0" address, or "[::1]".
bool leads_to_this_machine(std::string_view location);

// Reads the knobs of a request; a malformed number or a knob beyond its limit is described.
std::expected<Knobs, std::string> read_knobs(const httplib::Request& req);

struct Ports {
  int main = 0;
  int auxiliary = 0;
  bool on_auxiliary = false;
};

// Answers the redirect and status knobs. True when the response is complete.
bool answer_redirect_or_status(const httplib::Request& req, httplib::Response& res,
                               const Knobs& knobs, const Ports& ports);

// True (and the response answered with 400) when the request carries an Authorization header
// where none may arrive.
bool refuse_leaked_authorization(const httplib::Request& req, httplib::Response& res);

// Bytes to send: a file's content or a text.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` with `count` bytes from `offset`; false when they cannot be read.
  virtual bool read(std::uint64_t offset, char* out, std::size_t count) const = 0;
};

// Nothing when the file cannot be opened.
std::shared_ptr<const BodySource> file_body(const std::filesystem::path& path);
std::shared_ptr<const BodySource> text_body(std::string text);

// Streams the body under the body knobs.
void send_body(httplib::Response& res, std::shared_ptr<const BodySource> body,
               const std::string& content_type, const Knobs& knobs);

}  // namespace kavelo::refservice
