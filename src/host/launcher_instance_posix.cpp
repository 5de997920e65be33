#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/os_error.h"
#include "host/launcher_instance.h"

namespace kavelo::host {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace instance_protocol;

namespace {

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    return fail("the instance socket's path is too long: " + path.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

void set_receive_limit(int socket, std::chrono::milliseconds limit) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  timeval time{.tv_sec = static_cast<time_t>(micros / 1'000'000),
               .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
}

// One line of at most a few bytes; empty at the end of the stream, on an error or after the limit.
std::string read_line(int socket) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    const ssize_t got = ::read(socket, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    line += c;
    if (c == '\n') return line;
  }
  return {};
}

// Never raises SIGPIPE: the other side may have gone, and that must not end this process.
bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Only the user's own programs may ask, though the folder is the user's alone already.
bool from_this_user(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == ::geteuid();
}

// Asks the holder to reveal its main window; true when it did. A holder that is still starting
// answers once it has shown its window; one that is ending closes the connection unanswered.
bool ask_to_reveal(const sockaddr_un& address, std::chrono::milliseconds limit) {
  ScopedFile connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.valid()) return false;
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return false;  // nobody listens yet, or any more
  }
  set_receive_limit(connection.get(), limit);
  if (!send_all(connection.get(), kRequest)) return false;
  return read_line(connection.get()) == kAnswer;
}

// The holder's socket, at a path that a holder before it may have left behind.
Result<ScopedFile> listen_at(const sockaddr_un& address) {
  ::unlink(address.sun_path);
  ScopedFile listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return fail("the instance socket: " + describe_last_os_error());
  }
  return listener;
}

Status make_private_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("the instance folder: " + describe_last_os_error());
  }
  return {};
}

}  // namespace

Result<std::optional<LauncherInstance>> LauncherInstance::claim(
    const fs::path& folder, std::chrono::milliseconds patience) {
  if (auto made = make_private_folder(folder); !made) return fail(made.error());
  auto address = socket_address(folder / "instance.socket");
  if (!address) return fail(address.error());
  const fs::path lock_path = folder / "instance.lock";
  const auto deadline = Clock::now() + patience;
  for (;;) {
    auto lock = FileLock::try_acquire(lock_path);
    if (!lock) return fail("the instance lock: " + lock.error());
    if (*lock) {
      auto listener = listen_at(*address);
      if (!listener) return fail(listener.error());
      return std::optional<LauncherInstance>(
          LauncherInstance(std::move(**lock), std::move(*listener), address->sun_path));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("the launcher that is running does not answer");
    if (ask_to_reveal(*address, left)) return std::optional<LauncherInstance>();
    std::this_thread::sleep_for(kPoll);
  }
}

void LauncherInstance::answer_later_starts(std::function<bool()> reveal) {
  answering_ = std::thread([listener = listener_.get(), reveal = std::move(reveal)] {
    for (;;) {
      ScopedFile connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      set_receive_limit(connection.get(), kRequestLimit);
      if (!from_this_user(connection.get()) || read_line(connection.get()) != kRequest) continue;
      if (reveal()) send_all(connection.get(), kAnswer);
    }
  });
}

LauncherInstance::~LauncherInstance() {
  if (!listener_.valid()) return;  // moved from
  // Wakes the answering thread from accept().
  ::shutdown(listener_.get(), SHUT_RDWR);
  if (answering_.joinable()) answering_.join();
  // Removed while the lock is still held, so it is never a later holder's socket.
  ::unlink(socket_.c_str());
}

}  // namespace kavelo::host
