#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "core/ascii.h"
#include "support/recording_server.h"

namespace kavelo::test {

namespace {

// A request head larger than this is not one the client's tests send.
constexpr std::size_t kMaxHead = 64 * 1024;

int listen_on(const std::string& address, int port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in where{};
  socklen_t size = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
  return ntohs(where.sin_port);
}

std::string local_address(int fd) {
  sockaddr_in where{};
  socklen_t size = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &where.sin_addr, text, sizeof text);
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The request line and the headers of interest from a request head.
RecordedRequest read_head(std::string_view head, std::string address) {
  RecordedRequest request;
  request.address = std::move(address);
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t first_space = line.find(' ');
  std::size_t last_space = line.rfind(' ');
  if (first_space != std::string_view::npos && last_space > first_space) {
    request.method = line.substr(0, first_space);
    request.target = line.substr(first_space + 1, last_space - first_space - 1);
  }
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view field = head.substr(start, line_end - start);
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = field.substr(0, colon);
    std::string value(trimmed(field.substr(colon + 1)));
    if (equals_ignoring_ascii_case(name, "host")) request.host = value;
    if (equals_ignoring_ascii_case(name, "authorization")) request.authorization = value;
  }
  return request;
}

}  // namespace

std::string http_answer(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
  for (const auto& [name, value] : headers) answer += name + ": " + value + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return answer + body;
}

RecordingServer::RecordingServer(std::vector<std::string> addresses, Responder responder)
    : responder_(std::move(responder)) {
  if (!responder_) {
    responder_ = [](const RecordedRequest&) { return http_answer(200, {}, "ok"); };
  }
  // The first address picks a free port; the others take the same one, which now and then is in
  // use there, so the whole set is tried again.
  for (int attempt = 0; attempt < 20 && listeners_.size() < addresses.size(); ++attempt) {
    for (int fd : listeners_) close(fd);
    listeners_.clear();
    int first = listen_on(addresses.front(), 0);
    if (first < 0) throw std::runtime_error("cannot listen on " + addresses.front());
    listeners_.push_back(first);
    port_ = bound_port(first);
    for (std::size_t i = 1; i < addresses.size(); ++i) {
      int fd = listen_on(addresses[i], port_);
      if (fd < 0) break;
      listeners_.push_back(fd);
    }
  }
  if (listeners_.size() < addresses.size()) throw std::runtime_error("no common free port");
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { serve(); });
}

RecordingServer::~RecordingServer() {
  char stop = 1;
  (void)!write(wake_[1], &stop, 1);
  thread_.join();
  for (int fd : listeners_) close(fd);
  close(wake_[0]);
  close(wake_[1]);
}

std::string RecordingServer::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingServer::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void RecordingServer::serve() {
  std::vector<pollfd> watched;
  for (int fd : listeners_) watched.push_back({fd, POLLIN, 0});
  watched.push_back({wake_[0], POLLIN, 0});
  for (;;) {
    if (poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched.back().revents) return;
    for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
      if (!(watched[i].revents & POLLIN)) continue;
      int connection = accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection, local_address(connection));
      close(connection);
    }
  }
}

void RecordingServer::answer(int connection, const std::string& address) {
  // A client that stops sending mid-head must not hold the server (and the test) for ever.
  timeval limit{5, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    ssize_t count = recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    head.append(buffer, static_cast<std::size_t>(count));
  }
  RecordedRequest request = read_head(head.substr(0, head.find("\r\n\r\n")), address);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::string reply = responder_(request);
  for (std::size_t sent = 0; sent < reply.size();) {
    ssize_t count = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
  shutdown(connection, SHUT_WR);
}

}  // namespace kavelo::test
