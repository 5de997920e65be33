#include "net/http_client.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"
#include "net/http_transport.h"

namespace kavelo::http {

namespace {

using transport::Ending;

// A header name is an HTTP token; a value holds no control characters apart from tab. Checking
// here keeps a value such as a token from ending its line and adding headers of its own.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// Two http or https URLs with the same scheme, host and port; the serialised origin leaves a
// default port out, so "http://h:80/" and "http://h/" are one origin.
bool same_web_origin(const url::Url& a, const url::Url& b) {
  return is_web_scheme(a.scheme()) && is_web_scheme(b.scheme()) && a.origin() == b.origin();
}

transport::Address address_of(const url::Url& url) {
  transport::Address address;
  address.scheme = url.scheme();
  address.href = url.href();
  // The serialiser percent-encodes every other "#", so the first one starts the fragment.
  address.href.erase(std::min(address.href.find('#'), address.href.size()));
  address.host = url.hostname();
  const std::string port = url.port();
  address.port = url.scheme() == "https" ? 443 : 80;
  if (!port.empty()) std::from_chars(port.data(), port.data() + port.size(), address.port);
  address.target = url.pathname() + url.search();
  return address;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string for_url(std::string_view kind, const std::string& url, std::string_view detail) {
  return std::string(kind) + " for url (" + url + "): " + std::string(detail);
}

Failure send_failure(std::string description) {
  return Failure{FailureStage::kSend, std::move(description)};
}

// "60 s", or "1500 ms" for a limit that is not whole seconds.
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// What the client makes of the responses of one hop: an interim answer is passed over, a redirect
// with a usable Location is noted for the loop, and any other response is the final one, handed
// to the caller's handlers.
class HopReceiver final : public transport::Receiver {
 public:
  HopReceiver(const url::Url& url, LengthSign length_sign, const HeadHandler& on_head,
              const ChunkHandler& on_chunk)
      : url_(url), length_sign_(length_sign), on_head_(on_head), on_chunk_(on_chunk) {}

  bool on_head(const transport::Head& head) override {
    // A Location is read as a browser reads it, relative to the URL that answered; a redirect
    // without a usable one is answered as a final response.
    if (is_followed_redirect(head.status) && head.location) {
      if (auto target = url::parse(*head.location, &url_)) {
        redirect_target_ = std::move(*target);
        return true;
      }
    }
    final_head_ = ResponseHead{.status = head.status, .final_url = url_.href()};
    if (head.content_length) {
      final_head_->content_length = read_content_length(*head.content_length, length_sign_);
    }
    if (on_head_) {
      if (Status accepted = on_head_(*final_head_); !accepted) {
        abort_text_ = accepted.error();
        return false;
      }
    }
    return true;
  }

  bool on_body(std::string_view piece) override {
    if (!final_head_) return true;  // the body of a redirect is dropped
    if (on_chunk_) {
      if (Status accepted = on_chunk_(piece); !accepted) {
        abort_text_ = accepted.error();
        return false;
      }
    }
    return true;
  }

  // Set when this response is a redirect that is to be followed: the absolute target.
  const std::optional<url::Url>& redirect_target() const { return redirect_target_; }
  // Set once the final response's head has been handed over.
  const std::optional<ResponseHead>& final_head() const { return final_head_; }
  // Set when a handler stopped the transfer: its error text.
  const std::optional<std::string>& abort_text() const { return abort_text_; }

 private:
  const url::Url& url_;
  LengthSign length_sign_;
  const HeadHandler& on_head_;
  const ChunkHandler& on_chunk_;
  std::optional<url::Url> redirect_target_;
  std::optional<ResponseHead> final_head_;
  std::optional<std::string> abort_text_;
};

// The request's header fields as they are sent on one hop, with Accept added when the caller gave
// none.
Result<transport::HeaderFields> header_fields(const Request& request, bool send_authorization) {
  transport::HeaderFields fields;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return fail("invalid HTTP header name");
    // The value itself never goes into a description: it may be a credential.
    if (!is_valid_header_value(value)) return fail("invalid HTTP header value for " + name);
    if (equals_ignoring_ascii_case(name, "authorization") && !send_authorization) continue;
    if (equals_ignoring_ascii_case(name, "accept")) has_accept = true;
    fields.emplace_back(name, value);
  }
  if (!has_accept) fields.emplace_back("Accept", "*/*");
  return fields;
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
  auto first = url::parse(a);
  auto second = url::parse(b);
  return first && second && same_web_origin(*first, *second);
}

std::expected<ResponseHead, Failure> get(const Request& request, const HeadHandler& on_head,
                                         const ChunkHandler& on_chunk) {
  auto connection = transport::Connection::open(request.user_agent);
  if (!connection) {
    return std::unexpected(
        Failure{FailureStage::kClient, "error building the HTTP client: " + connection.error()});
  }

  auto parsed = url::parse(request.url);
  if (!parsed) {
    return std::unexpected(send_failure(for_url("builder error", request.url, parsed.error())));
  }
  url::Url url = std::move(*parsed);
  if (!is_web_scheme(url.scheme())) {
    return std::unexpected(
        send_failure(for_url("builder error", url.href(), "URL scheme is not allowed")));
  }
  if (request.check_address) {
    if (Status allowed = request.check_address(url); !allowed) {
      return std::unexpected(send_failure(for_url("refused request", url.href(), allowed.error())));
    }
  }

  bool send_authorization = true;
  for (long redirects = 0;; ++redirects) {
    const std::string href = url.href();
    auto fields = header_fields(request, send_authorization);
    if (!fields) {
      return std::unexpected(send_failure(for_url("builder error", href, fields.error())));
    }
    HopReceiver hop(url, request.content_length_sign, on_head, on_chunk);
    transport::Outcome outcome =
        (*connection)->exchange(address_of(url), *fields, request.stall_limit, hop);
    if (hop.abort_text()) {
      return std::unexpected(Failure{FailureStage::kAborted, *hop.abort_text()});
    }
    if (outcome.ending == Ending::kStalled) {
      return std::unexpected(
          Failure{hop.final_head() ? FailureStage::kBody : FailureStage::kSend,
                  for_url("transfer stalled", href,
                          "no data arrived for " + duration_text(request.stall_limit))});
    }
    if (outcome.ending != Ending::kComplete) {
      if (hop.final_head()) {
        return std::unexpected(Failure{
            FailureStage::kBody, for_url("error decoding response body", href, outcome.detail)});
      }
      return std::unexpected(send_failure(for_url("error sending request", href, outcome.detail)));
    }
    if (hop.final_head()) return *hop.final_head();
    if (!hop.redirect_target()) {
      return std::unexpected(send_failure(for_url("error sending request", href, "no response")));
    }

    // A redirect to follow.
    url::Url target = *hop.redirect_target();
    auto following = [&](std::string_view detail) {
      return std::unexpected(
          send_failure(for_url("error following redirect", target.href(), detail)));
    };
    if (redirects + 1 > request.max_redirects) return following("too many redirects");
    if (!is_web_scheme(target.scheme())) return following("URL scheme is not allowed");
    if (request.check_address) {
      if (Status allowed = request.check_address(target); !allowed) {
        return following(allowed.error());
      }
    }
    // Credentials meant for one origin never travel to another, not even to the same host and
    // port without TLS; once dropped they stay dropped for the rest of the chain.
    if (!same_web_origin(target, url)) send_authorization = false;
    url = std::move(target);
  }
}

}  // namespace kavelo::http
