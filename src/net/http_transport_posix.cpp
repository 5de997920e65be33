// The HTTP client's transport on libcurl. Proxies come from the environment (ALL_PROXY,
// HTTP_PROXY, HTTPS_PROXY, NO_PROXY, in upper or lower case).
#include <memory>

#include "core/ascii.h"
#include "core/environment.h"
#include "net/curl_library_posix.h"
#include "net/http_transport.h"

namespace kavelo::http::transport {
namespace {

// libcurl hands whole pieces of at most this size to the receiver. A large buffer keeps the
// number of calls (and of progress events) down on fast links.
constexpr long kReceiveBufferBytes = 512 * 1024;

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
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

// One request and response on the connection's handle.
class Hop {
 public:
  Hop(const CurlLibrary& curl, CURL* handle, std::chrono::milliseconds stall_limit,
      Receiver& receiver)
      : curl_(curl), handle_(handle), stall_limit_(stall_limit), receiver_(receiver) {}

  CURLcode perform() {
    curl_.easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Hop::header_callback);
    curl_.easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    curl_.easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Hop::write_callback);
    curl_.easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    // libcurl's own low-speed limit averages over a window, so it would also end a transfer that
    // is slow but still moving; the progress callback (called about once a second, whatever
    // arrives) measures the time since the last byte instead.
    curl_.easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_.easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Hop::progress_callback);
    curl_.easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
    last_data_ = Clock::now();
    return curl_.easy_perform(handle_);
  }

  bool stalled() const { return stalled_; }
  bool stopped() const { return stopped_; }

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
    if (head_done_) return line.size();  // trailers after the body
    if (line.starts_with("HTTP/")) {
      head_ = Head{};
      return line.size();
    }
    if (trim_whitespace(line).empty()) return end_of_head() ? line.size() : 0;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string_view name = trim_whitespace(line.substr(0, colon));
    std::string value(trim_whitespace(line.substr(colon + 1)));
    if (equals_ignoring_ascii_case(name, "content-length") && !head_.content_length)
      head_.content_length = value;
    if (equals_ignoring_ascii_case(name, "location") && !head_.location) head_.location = value;
    return line.size();
  }

  bool end_of_head() {
    curl_.easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &head_.status);
    if (head_.status >= 100 && head_.status < 200) return true;  // an interim answer
    head_done_ = true;
    stopped_ = !receiver_.on_head(head_);
    return !stopped_;
  }

  size_t on_body(std::string_view chunk) {
    last_data_ = Clock::now();
    if (!chunk.empty() && !receiver_.on_body(chunk)) {
      stopped_ = true;
      return 0;
    }
    return chunk.size();
  }

  using Clock = std::chrono::steady_clock;

  const CurlLibrary& curl_;
  CURL* handle_;
  std::chrono::milliseconds stall_limit_;
  Receiver& receiver_;
  Clock::time_point last_data_;
  Head head_;
  bool head_done_ = false;
  bool stalled_ = false;
  bool stopped_ = false;
};

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Result<HeaderList> header_list(const CurlLibrary& curl, const HeaderFields& fields) {
  HeaderList list(nullptr, curl.slist_free_all);
  for (const auto& [name, value] : fields) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl.slist_append(list.get(), line.c_str());
    if (!grown) return fail("out of memory");
    list.release();
    list.reset(grown);
  }
  return list;
}

class CurlConnection final : public Connection {
 public:
  CurlConnection(const CurlLibrary& curl, CURL* handle)
      : curl_(curl), handle_(handle, curl.easy_cleanup) {}

  void set_common_options(const std::string& user_agent) {
    CURL* handle = handle_.get();
    curl_.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Redirects are followed by the client, hop by hop; libcurl is also told to speak only http
    // and https itself.
    curl_.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_.easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The path has its dot segments settled already; libcurl is not to settle them again.
    curl_.easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_.easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (!user_agent.empty()) {
      user_agent_ = user_agent;
      curl_.easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
    }
  }

  Outcome exchange(const Address& address, const HeaderFields& fields,
                   std::chrono::milliseconds stall_limit, Receiver& receiver) override {
    auto headers = header_list(curl_, fields);
    if (!headers) return {Ending::kFailed, headers.error()};
    ProxySettings proxy = proxy_settings_for(address.scheme);
    // The serialised URL reads back as the same host, port and path in libcurl: its host is
    // canonical and every character that readers disagree on is percent-encoded.
    curl_.easy_setopt(handle_.get(), CURLOPT_URL, address.href.c_str());
    curl_.easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers->get());
    curl_.easy_setopt(handle_.get(), CURLOPT_PROXY, proxy.proxy.c_str());
    curl_.easy_setopt(handle_.get(), CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    error_buffer_[0] = '\0';
    Hop hop(curl_, handle_.get(), stall_limit, receiver);
    CURLcode code = hop.perform();
    if (hop.stopped()) return {Ending::kStopped, {}};
    if (hop.stalled()) return {Ending::kStalled, {}};
    if (code != CURLE_OK) {
      return {Ending::kFailed, error_buffer_[0] ? error_buffer_ : curl_.easy_strerror(code)};
    }
    return {Ending::kComplete, {}};
  }

 private:
  const CurlLibrary& curl_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_;
  std::string user_agent_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& user_agent) {
  auto library = curl_library();
  if (!library) return fail(library.error());
  const CurlLibrary& curl = **library;
  CURL* handle = curl.easy_init();
  if (!handle) return fail("libcurl did not start");
  auto connection = std::make_unique<CurlConnection>(curl, handle);
  connection->set_common_options(user_agent);
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace kavelo::http::transport
