/*
 * Turns the knobs in a download request's query into the way its response behaves. read_knobs
 * parses and checks them, answer_redirect_or_status settles the requests that need no content, and
 * send_body streams a BodySource for the rest. The streaming state lives in a PieceWriter held by
 * the content callbacks, because the server calls them after send_body has returned. SlowResponses
 * keeps a count across requests, and a slot taken from it travels inside the Knobs.
 */
#include "delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "web.h"

namespace kavelo::refservice {

namespace {

// Leaves `out` alone when the parameter is missing or bad, so the caller's default stands.
// from_chars stops at the first character it cannot use, hence the check of `end`: "12x" parses as
// 12 but is refused. The test for negatives matters for signed types; unsigned ones already refuse
// a minus sign.
template <class Number>
std::expected<void, std::string> read_number(const httplib::Request& req, const char* name,
                                             Number& out) {
  if (!req.has_param(name)) return {};
  std::string text = req.get_param_value(name);
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::unexpected(std::string("knob ") + name + " is not a number: " + text);
  }
  out = value;
  return {};
}

bool flag(const httplib::Request& req, const char* name) {
  return req.has_param(name) && req.get_param_value(name) != "0";
}

// The same route again, at another host or port, with the query changed by `edit`.
template <class Edit>
void redirect_to_self(const httplib::Request& req, httplib::Response& res, const std::string& host,
                      int port, Edit edit) {
  httplib::Params params = req.params;
  edit(params);
  res.status = 302;
  res.set_header("Location",
                 "http://" + host + ":" + std::to_string(port) + req.path + query_string(params));
}

// Params can hold a name more than once, so old entries are erased first; emplace alone would add
// a second value.
void set_param(httplib::Params& params, const std::string& name, const std::string& value) {
  params.erase(name);
  params.emplace(name, value);
}

// Owns the descriptor and closes it, so an instance must not be copied. The size stays the one
// taken at opening.
class FileBody final : public BodySource {
 public:
  FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, char* out, std::size_t count) const override {
    while (count > 0) {
      // pread may return fewer bytes than asked, so the loop runs until count is 0. A file that
      // has shrunk since it was opened gives 0 here, which counts as a failure.
      ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// read does no bounds check: offset + count must stay within the text, which write_piece ensures
// by limiting count to what is left.
class TextBody final : public BodySource {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  bool read(std::uint64_t offset, char* out, std::size_t count) const override {
    std::memcpy(out, text_.data() + offset, count);
    return true;
  }

 private:
  std::string text_;
};

// Feeds the body to the connection one piece at a time, pausing and cutting as the knobs say.
class PieceWriter {
 public:
  // Copying the knobs also keeps their slow_slot until the writer is destroyed.
  PieceWriter(std::shared_ptr<const BodySource> body, const Knobs& knobs)
      : body_(std::move(body)), knobs_(knobs), buffer_(std::max<std::size_t>(knobs.chunk, 1)) {}

  bool finished(std::uint64_t offset) const { return offset >= body_->size(); }

  // Writes the piece that starts at `offset`; false ends the response by closing the connection.
  bool write_piece(std::uint64_t offset, httplib::DataSink& sink) {
    // With chunk=4 and cut_after=10 the pieces are 4, 4 and 2 bytes, and the call at offset 10
    // closes the connection; cut_after=0 closes it before any body byte.
    if (knobs_.cut_after && offset >= *knobs_.cut_after) return false;
    // Once a response has paused for its whole allowance, the rest goes out at full speed.
    if (offset > 0 && knobs_.slow_ms > 0 &&
        paused_ms_ + knobs_.slow_ms <= kMaxPausesPerResponseMs) {
      // slow_ms=7000 allows eight pauses, 56000 in all; a ninth would make 63000, above 60000, and
      // is skipped.
      std::this_thread::sleep_for(std::chrono::milliseconds(knobs_.slow_ms));
      paused_ms_ += knobs_.slow_ms;
    }
    std::uint64_t count = std::min<std::uint64_t>(buffer_.size(), body_->size() - offset);
    if (knobs_.cut_after) count = std::min(count, *knobs_.cut_after - offset);
    if (!body_->read(offset, buffer_.data(), count)) return false;
    return sink.write(buffer_.data(), count);
  }

 private:
  std::shared_ptr<const BodySource> body_;
  Knobs knobs_;
  std::vector<char> buffer_;
  long paused_ms_ = 0;
};

// Digits and dots are checked first, so a host name that merely begins with "127." is refused.
bool is_ipv4_loopback_or_unspecified(std::string_view host) {
  if (host.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  return host.starts_with("127.") || host == "0.0.0.0";
}

}  // namespace

std::expected<Knobs, std::string> read_knobs(const httplib::Request& req) {
  Knobs knobs;
  int status = 0;
  std::uint64_t cut_after = 0;
  std::size_t chunk = knobs.chunk;
  // The braced list runs all five reads before the loop, which reports the first failure in list
  // order.
  for (auto read :
       {read_number(req, "status", status), read_number(req, "redirects", knobs.redirects),
        read_number(req, "cut_after", cut_after), read_number(req, "slow_ms", knobs.slow_ms),
        read_number(req, "chunk", chunk)}) {
    if (!read) return std::unexpected(read.error());
  }
  if (knobs.redirects > kMaxRedirectsKnob) {
    return std::unexpected("knob redirects is above " + std::to_string(kMaxRedirectsKnob));
  }
  if (knobs.slow_ms > kMaxPauseMs) {
    return std::unexpected("knob slow_ms is above " + std::to_string(kMaxPauseMs));
  }
  // Presence is tested because 0 has a meaning of its own: cut_after=0 cuts at once, while no
  // cut_after means no cut.
  if (req.has_param("status")) knobs.status = status;
  if (req.has_param("cut_after")) knobs.cut_after = cut_after;
  if (chunk > 0) knobs.chunk = chunk;
  if (req.has_param("location")) {
    knobs.location = req.get_param_value("location");
    if (!leads_to_this_machine(*knobs.location)) {
      return std::unexpected("knob location may only lead to this machine");
    }
  }
  if (req.has_param("length")) knobs.length = req.get_param_value("length");
  knobs.cross_port = flag(req, "cross_port");
  knobs.cross_host = flag(req, "cross_host");
  knobs.expect_no_auth = flag(req, "expect_no_auth");
  knobs.no_length = flag(req, "no_length");
  return knobs;
}

// fetch_add returns the count before adding, so a ninth caller sees 8, undoes its step and gets
// nothing. The returned pointer's deleter lowers the count instead of freeing anything, so this
// object must outlive its slots.
std::shared_ptr<const void> SlowResponses::take() const {
  if (in_use_.fetch_add(1) >= kMaxSlowResponses) {
    in_use_.fetch_sub(1);
    return nullptr;
  }
  return std::shared_ptr<const void>(this,
                                     [](const SlowResponses* self) { self->in_use_.fetch_sub(1); });
}

bool leads_to_this_machine(std::string_view location) {
  // Browsers read a backslash as a slash, and controls and spaces are dropped or escaped in
  // different ways; none belongs in a test's Location.
  for (unsigned char c : location) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::string_view rest = location;
  auto scheme_end = rest.find(':');
  auto path_start = rest.find_first_of("/?#");
  // A colon ends a scheme only when it comes before any slash, ? or #: "/a:b" is a path.
  if (scheme_end != std::string_view::npos && scheme_end < path_start) {
    rest.remove_prefix(scheme_end + 1);
    // "https:host" resolves differently from one reader to the next: only "scheme://" is taken.
    if (!rest.starts_with("//")) return false;
  } else if (!rest.starts_with("//")) {
    return true;  // a path on the same origin
  }
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // What precedes the last @ is user information, not the host: "//localhost@other" is judged by
  // "other".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char& c : host) c = ascii_lower(c);
  return host.empty() || host == "localhost" || host == "[::1]" ||
         is_ipv4_loopback_or_unspecified(host);
}

// Each redirect back to this route lowers or removes the knob that caused it, so the chain ends,
// and the remaining knobs travel along: redirects=2 leads to redirects=1, then to 0, where the
// next knob gets its turn.
bool answer_redirect_or_status(const httplib::Request& req, httplib::Response& res,
                               const Knobs& knobs, const Ports& ports) {
  int own_port = ports.on_auxiliary ? ports.auxiliary : ports.main;
  HostAndPort host = request_host(req, own_port);
  if (knobs.redirects > 0) {
    redirect_to_self(req, res, host.host, own_port, [&](httplib::Params& params) {
      set_param(params, "redirects", std::to_string(knobs.redirects - 1));
    });
    return true;
  }
  if (knobs.location) {
    res.status = 302;
    res.set_header("Location", *knobs.location);
    return true;
  }
  if (knobs.cross_port && !ports.on_auxiliary) {
    redirect_to_self(req, res, host.host, ports.auxiliary,
                     [](httplib::Params& params) { params.erase("cross_port"); });
    return true;
  }
  if (knobs.cross_host) {
    std::string other = host.host == "localhost" ? "127.0.0.1" : "localhost";
    // The new host is another origin, where a client should have dropped its token; expect_no_auth
    // makes the next request check that.
    redirect_to_self(req, res, other, own_port, [](httplib::Params& params) {
      params.erase("cross_host");
      set_param(params, "expect_no_auth", "1");
    });
    return true;
  }
  if (knobs.status) {
    res.status = *knobs.status;
    // 1xx, 204 and 304 responses carry no body in HTTP.
    bool has_body = *knobs.status >= 200 && *knobs.status != 204 && *knobs.status != 304;
    if (has_body) res.set_content("status " + std::to_string(*knobs.status) + "\n", "text/plain");
    return true;
  }
  return false;
}

bool refuse_leaked_authorization(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("Authorization")) return false;
  res.status = 400;
  res.set_content("authorization leaked\n", "text/plain");
  return true;
}

std::shared_ptr<const BodySource> file_body(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // O_RDONLY also opens a folder, so the type is checked; asking the open descriptor ties size and
  // content to one file.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<FileBody>(fd, static_cast<std::uint64_t>(info.st_size));
}

std::shared_ptr<const BodySource> text_body(std::string text) {
  return std::make_shared<TextBody>(std::move(text));
}

void send_body(httplib::Response& res, std::shared_ptr<const BodySource> body,
               const std::string& content_type, const Knobs& knobs) {
  res.status = 200;
  auto writer = std::make_shared<PieceWriter>(body, knobs);
  // Without a total length the server cannot tell where the body ends, so this callback calls
  // done() itself. The sized provider below needs no such step, since the server stops at the
  // given length.
  auto without_length = [writer](std::size_t offset, httplib::DataSink& sink) {
    if (writer->finished(offset)) {
      sink.done();
      return true;
    }
    return writer->write_piece(offset, sink);
  };
  // no_length wins over length when both are given.
  if (knobs.no_length) {
    res.set_chunked_content_provider(content_type, without_length);
  } else if (body->size() == 0 && !knobs.length) {
    res.set_content("", content_type);
  } else if (knobs.length) {
    // The announced length is whatever the knob says; the connection closes after the body.
    res.set_header("Content-Length", *knobs.length);
    res.set_content_provider(content_type, without_length);
  } else {
    res.set_content_provider(static_cast<std::size_t>(body->size()), content_type,
                             [writer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return writer->write_piece(offset, sink);
                             });
  }
}

}  // namespace kavelo::refservice
