#pragma once
// A small HTTP server for the HTTP client's tests that records what really reaches it: on which
// loopback address a connection arrived, the request line and the Host and Authorization headers.
// It listens on one port on each of the given 127.0.0.x addresses, so a test can tell which host
// a client connected to, and it serves as an HTTP proxy too (a request line then carries the
// absolute URL), so host names that do not exist are caught here and never looked up. Every
// request is answered by the responder and the connection closed.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavelo::test {

struct RecordedRequest {
  std::string address;  // the local address the connection reached, e.g. "127.0.0.2"
  std::string method;
  std::string target;  // as on the request line: "/m.zip", or "http://host/m.zip" through a proxy
  std::string host;    // the Host header, empty when none was sent
  std::optional<std::string> authorization;
};

// The whole answer, status line to body.
using Responder = std::function<std::string(const RecordedRequest&)>;

// An answer with the given status and headers, a Content-Length for the body, and
// "Connection: close".
std::string http_answer(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body);

class RecordingServer {
 public:
  // Answers 200 "ok" to everything unless a responder is given.
  explicit RecordingServer(std::vector<std::string> addresses = {"127.0.0.1"},
                           Responder responder = {});
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // The one port, the same on every address.
  int port() const { return port_; }
  // "http://127.0.0.1:PORT": the server's address as a proxy setting.
  std::string proxy_url() const;
  // Everything recorded so far, in the order of arrival.
  std::vector<RecordedRequest> requests() const;
  void clear();

 private:
  void serve();
  void answer(int connection, const std::string& address);

  Responder responder_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace kavelo::test
