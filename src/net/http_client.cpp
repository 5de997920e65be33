#include "net/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/ascii.h"
#include "core/environment.h"

namespace kavelo::http {

namespace {

// libcurl hands whole pieces of at most this size to the chunk handler. A large buffer keeps the
// number of handler calls (and of progress events) down on fast links.
constexpr long kReceiveBufferBytes = 512 * 1024;

void initialise_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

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

std::optional<std::string> non_empty_env(const char* name) {
  auto value = environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The first of the two spellings that is set, lower case first as most tools do.
std::optional<std::string> env_either_case(const char* lower, const char* upper) {
  if (auto value = non_empty_env(lower)) return value;
  return non_empty_env(upper);
}

struct ProxySettings {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts reached directly even with a proxy
};

// libcurl itself reads only the lower-case http_proxy, because the upper-case name can be set by a
// web server's request header in CGI programs. A desktop program has no such request headers in
// its environment, and users set either spelling, so both are honoured here and libcurl is told
// the outcome explicitly (an empty proxy keeps it from reading the environment on its own).
ProxySettings proxy_settings_for(std::string_view scheme) {
  ProxySettings settings;
  std::optional<std::string> proxy = scheme == "https"
                                         ? env_either_case("https_proxy", "HTTPS_PROXY")
                                         : env_either_case("http_proxy", "HTTP_PROXY");
  if (!proxy) proxy = env_either_case("all_proxy", "ALL_PROXY");
  if (proxy) settings.proxy = *proxy;
  if (auto no_proxy = env_either_case("no_proxy", "NO_PROXY")) settings.no_proxy = *no_proxy;
  return settings;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // with the scheme's default filled in

  bool operator==(const UrlParts&) const = default;
};

std::expected<UrlParts, std::string> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::unexpected<std::string>("out of memory");
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0)) {
    return std::unexpected<std::string>(curl_url_strerror(code));
  }
  auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(handle.get(), which, &text, flags) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
  };
  UrlParts parts{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
                 part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  for (char& c : parts.scheme) c = ascii_lower(c);
  for (char& c : parts.host) c = ascii_lower(c);
  return parts;
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// The absolute URL a Location header leads to from `base`, when it parses. Any scheme is accepted
// here, so that a redirect to a scheme other than http and https is refused by name afterwards.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) {
    return std::nullopt;
  }
  std::string resolved = text;
  curl_free(text);
  return resolved;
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

// One request and response on the shared handle: one hop of a redirect chain.
class Hop {
 public:
  Hop(CURL* handle, const std::string& url, std::chrono::milliseconds stall_limit,
      const HeadHandler& on_head, const ChunkHandler& on_chunk)
      : handle_(handle),
        url_(url),
        stall_limit_(stall_limit),
        on_head_(on_head),
        on_chunk_(on_chunk) {}

  CURLcode perform() {
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Hop::header_callback);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Hop::write_callback);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    // libcurl's own low-speed limit averages over a window, so it would also end a transfer that
    // is slow but still moving; the progress callback (called about once a second, whatever
    // arrives) measures the time since the last byte instead.
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Hop::progress_callback);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
    last_data_ = Clock::now();
    return curl_easy_perform(handle_);
  }

  // True when the transfer was ended because nothing arrived for the stall limit.
  bool stalled() const { return stalled_; }

  // Set when this response is a redirect that is to be followed: the absolute target.
  const std::optional<std::string>& redirect_target() const { return redirect_target_; }
  // Set once the final response's head has been handed over.
  const std::optional<ResponseHead>& final_head() const { return final_head_; }
  // Set when a handler stopped the transfer: its error text.
  const std::optional<std::string>& abort_text() const { return abort_text_; }

 private:
  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Hop*>(self)->on_header_line(std::string_view(data, size * count));
  }

  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Hop*>(self)->on_body(std::string_view(data, size * count));
  }

  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(self);
    if (Clock::now() - hop.last_data_ < hop.stall_limit_) return 0;
    hop.stalled_ = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }

  size_t on_header_line(std::string_view line) {
    last_data_ = Clock::now();
    if (final_head_) return line.size();  // trailers after the body
    if (line.starts_with("HTTP/")) {
      content_length_.reset();
      location_.reset();
      return line.size();
    }
    if (trim_whitespace(line).empty()) return end_of_head() ? line.size() : 0;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string_view name = trim_whitespace(line.substr(0, colon));
    std::string value(trim_whitespace(line.substr(colon + 1)));
    if (equals_ignoring_ascii_case(name, "content-length") && !content_length_)
      content_length_ = value;
    if (equals_ignoring_ascii_case(name, "location") && !location_) location_ = value;
    return line.size();
  }

  // Decides what the response whose head just ended is: an interim answer, a redirect to follow,
  // or the final response. Returns false when the head handler stopped the transfer.
  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;
    // A redirect without a usable Location is answered as a final response.
    if (is_followed_redirect(status) && location_) {
      redirect_target_ = resolve_location(url_, *location_);
      if (redirect_target_) return true;
    }
    final_head_ =
        ResponseHead{.status = status, .content_length = content_length_, .final_url = url_};
    if (on_head_) {
      if (Status accepted = on_head_(*final_head_); !accepted) {
        abort_text_ = accepted.error();
        return false;
      }
    }
    return true;
  }

  size_t on_body(std::string_view chunk) {
    last_data_ = Clock::now();
    if (!final_head_) return chunk.size();  // the body of a redirect is dropped
    if (on_chunk_ && !chunk.empty()) {
      if (Status accepted = on_chunk_(chunk); !accepted) {
        abort_text_ = accepted.error();
        return 0;
      }
    }
    return chunk.size();
  }

  using Clock = std::chrono::steady_clock;

  CURL* handle_;
  const std::string& url_;
  std::chrono::milliseconds stall_limit_;
  Clock::time_point last_data_;
  bool stalled_ = false;
  const HeadHandler& on_head_;
  const ChunkHandler& on_chunk_;
  std::optional<std::string> content_length_;
  std::optional<std::string> location_;
  std::optional<std::string> redirect_target_;
  std::optional<ResponseHead> final_head_;
  std::optional<std::string> abort_text_;
};

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The request's headers as libcurl takes them, with Accept added when the caller gave none.
std::expected<HeaderList, std::string> header_list(const Request& request,
                                                   bool send_authorization) {
  HeaderList list(nullptr, curl_slist_free_all);
  bool has_accept = false;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return std::unexpected("invalid HTTP header name");
    // The value itself never goes into a description: it may be a credential.
    if (!is_valid_header_value(value)) {
      return std::unexpected("invalid HTTP header value for " + name);
    }
    if (equals_ignoring_ascii_case(name, "authorization") && !send_authorization) continue;
    if (equals_ignoring_ascii_case(name, "accept")) has_accept = true;
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected("out of memory");
    }
  }
  if (!has_accept && !append("Accept: */*")) return std::unexpected("out of memory");
  return list;
}

void set_common_options(CURL* handle, const Request& request, char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // Redirects are followed here, hop by hop, so that the scheme, the limit and the Authorization
  // rule are checked on every one; libcurl is also told to speak only http and https itself.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (!request.user_agent.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
  auto first = parse_url(a);
  auto second = parse_url(b);
  return first && second && is_web_scheme(first->scheme) && *first == *second;
}

std::expected<ResponseHead, Failure> get(const Request& request, const HeadHandler& on_head,
                                         const ChunkHandler& on_chunk) {
  initialise_library_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    return std::unexpected(
        Failure{FailureStage::kClient, "error building the HTTP client: libcurl did not start"});
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_common_options(handle.get(), request, error_buffer);

  std::string url = request.url;
  auto parts = parse_url(url);
  if (!parts) return std::unexpected(send_failure(for_url("builder error", url, parts.error())));
  if (!is_web_scheme(parts->scheme)) {
    return std::unexpected(
        send_failure(for_url("builder error", url, "URL scheme is not allowed")));
  }
  if (request.check_address) {
    if (Status allowed = request.check_address(url); !allowed) {
      return std::unexpected(send_failure(for_url("refused request", url, allowed.error())));
    }
  }

  bool send_authorization = true;
  for (long redirects = 0;; ++redirects) {
    auto headers = header_list(request, send_authorization);
    if (!headers) {
      return std::unexpected(send_failure(for_url("builder error", url, headers.error())));
    }
    ProxySettings proxy = proxy_settings_for(parts->scheme);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(handle.get(), CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    error_buffer[0] = '\0';
    Hop hop(handle.get(), url, request.stall_limit, on_head, on_chunk);
    CURLcode code = hop.perform();
    if (hop.abort_text()) {
      return std::unexpected(Failure{FailureStage::kAborted, *hop.abort_text()});
    }
    if (hop.stalled()) {
      return std::unexpected(
          Failure{hop.final_head() ? FailureStage::kBody : FailureStage::kSend,
                  for_url("transfer stalled", url,
                          "no data arrived for " + duration_text(request.stall_limit))});
    }
    if (code != CURLE_OK) {
      std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
      if (hop.final_head()) {
        return std::unexpected(
            Failure{FailureStage::kBody, for_url("error decoding response body", url, detail)});
      }
      return std::unexpected(send_failure(for_url("error sending request", url, detail)));
    }
    if (hop.final_head()) return *hop.final_head();
    if (!hop.redirect_target()) {
      return std::unexpected(send_failure(for_url("error sending request", url, "no response")));
    }

    // A redirect to follow.
    std::string target = *hop.redirect_target();
    if (redirects + 1 > request.max_redirects) {
      return std::unexpected(
          send_failure(for_url("error following redirect", target, "too many redirects")));
    }
    auto next = parse_url(target);
    if (!next) {
      return std::unexpected(
          send_failure(for_url("error following redirect", target, next.error())));
    }
    if (!is_web_scheme(next->scheme)) {
      return std::unexpected(
          send_failure(for_url("error following redirect", target, "URL scheme is not allowed")));
    }
    if (request.check_address) {
      if (Status allowed = request.check_address(target); !allowed) {
        return std::unexpected(
            send_failure(for_url("error following redirect", target, allowed.error())));
      }
    }
    // Credentials meant for one origin never travel to another, not even to the same host and
    // port without TLS; once dropped they stay dropped for the rest of the chain.
    if (*next != *parts) send_authorization = false;
    url = std::move(target);
    parts = std::move(next);
  }
}

}  // namespace kavelo::http
