// The user's launcher instance on Windows: the lock file in the local data folder's "kavelo"
// folder and, for the later starts, a named pipe whose name carries the user's security
// identifier. A start asks over the pipe, lets the holder take the foreground (it was started by
// the user, the holder was not) and reads whether the main window was revealed.
#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <cwctype>
#include <string>

#include "core/os_error.h"
#include "host/launcher_instance.h"

namespace kavelo::host {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace instance_protocol;

namespace {

// Sent by the holder to its own pipe when it lets the instance go: the answering thread ends.
constexpr std::string_view kStop = "stop\n";

// The user's security identifier as text; empty when it cannot be read.
std::wstring sid_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring text;
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

// The pipe of the instance in `folder`: the user's, and the folder's (as a number), so that an
// instance kept elsewhere (a test's) is another one.
std::wstring pipe_name(const fs::path& folder) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folder's path, case folded
  for (wchar_t c : folder.lexically_normal().wstring()) {
    hash = (hash ^ static_cast<std::uint64_t>(towlower(c))) * 1099511628211ull;
  }
  return L"\\\\.\\pipe\\kavelo-launcher-" + sid_of(GetCurrentProcess()) + L"-" +
         std::to_wstring(hash);
}

// Waits for an overlapped operation on `file` up to `limit`; cancels it when the limit passes.
bool finish(HANDLE file, OVERLAPPED& overlapped, BOOL started, DWORD& transferred,
            std::chrono::milliseconds limit) {
  if (started) return GetOverlappedResult(file, &overlapped, &transferred, FALSE) != FALSE;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    CancelIoEx(file, &overlapped);
    GetOverlappedResult(file, &overlapped, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(file, &overlapped, &transferred, FALSE) != FALSE;
}

// One line of at most a few bytes; empty at the end, on an error or after the limit.
std::string read_line(HANDLE file, std::chrono::milliseconds limit) {
  ScopedFile event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string line;
  const auto deadline = Clock::now() + limit;
  while (line.size() < 64) {
    char c = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ResetEvent(event.get());
    DWORD got = 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    if (!finish(file, overlapped, ReadFile(file, &c, 1, nullptr, &overlapped), got, left) ||
        got != 1) {
      return {};
    }
    line += c;
    if (c == '\n') return line;
  }
  return {};
}

bool write_all(HANDLE file, std::string_view bytes) {
  ScopedFile event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD written = 0;
  return finish(
             file, overlapped,
             WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped),
             written, kRequestLimit) &&
         written == bytes.size();
}

// The pipe's end of a start, or an invalid one while nobody listens (or the one instance of the
// pipe is busy with another start).
ScopedFile connect(const std::wstring& name) {
  return ScopedFile(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
}

// Asks the holder to reveal its main window; true when it did.
bool ask_to_reveal(const std::wstring& name, std::chrono::milliseconds limit) {
  ScopedFile pipe = connect(name);
  if (!pipe.valid()) return false;
  ULONG holder = 0;
  if (GetNamedPipeServerProcessId(pipe.get(), &holder)) AllowSetForegroundWindow(holder);
  if (!write_all(pipe.get(), kRequest)) return false;
  return read_line(pipe.get(), limit) == kAnswer;
}

// Only the user's own programs may ask: the pipe's name is no secret.
bool from_this_user(HANDLE pipe) {
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(pipe, &client)) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, client);
  if (!process) return false;
  const std::wstring sid = sid_of(process);
  CloseHandle(process);
  return !sid.empty() && sid == sid_of(GetCurrentProcess());
}

Result<ScopedFile> listen_at(const std::wstring& name) {
  // The first instance of its name, so that no other program holds it already; local clients
  // only.
  ScopedFile pipe(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0,
      nullptr));
  if (!pipe.valid()) return fail("the instance pipe: " + describe_last_os_error());
  return pipe;
}

// Waits for a start to connect; false when the pipe is broken.
bool accept(HANDLE pipe) {
  ScopedFile event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (ConnectNamedPipe(pipe, &overlapped)) return true;
    DWORD unused = 0;
    switch (GetLastError()) {
      case ERROR_PIPE_CONNECTED:  // connected before this call
        return true;
      case ERROR_NO_DATA:  // a start came and went before it was answered: ready for the next
        DisconnectNamedPipe(pipe);
        continue;
      case ERROR_IO_PENDING:
        return GetOverlappedResult(pipe, &overlapped, &unused, TRUE) != FALSE;
      default:
        return false;
    }
  }
}

}  // namespace

Result<std::optional<LauncherInstance>> LauncherInstance::claim(
    const fs::path& folder, std::chrono::milliseconds patience) {
  std::error_code error;
  fs::create_directories(folder, error);  // the local data folder is the user's alone
  const std::wstring name = pipe_name(folder);
  const auto deadline = Clock::now() + patience;
  for (;;) {
    auto lock = FileLock::try_acquire(folder / "instance.lock");
    if (!lock) return fail("the instance lock: " + lock.error());
    if (*lock) {
      auto listener = listen_at(name);
      if (!listener) return fail(listener.error());
      return std::optional<LauncherInstance>(
          LauncherInstance(std::move(**lock), std::move(*listener), fs::path(name)));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("the launcher that is running does not answer");
    if (ask_to_reveal(name, left)) return std::optional<LauncherInstance>();
    std::this_thread::sleep_for(kPoll);
  }
}

void LauncherInstance::answer_later_starts(std::function<bool()> reveal) {
  answering_ = std::thread([pipe = listener_.get(), reveal = std::move(reveal)] {
    while (accept(pipe)) {
      const std::string request = from_this_user(pipe) ? read_line(pipe, kRequestLimit) : "";
      if (request == kStop) return;
      if (request == kRequest && reveal()) {
        write_all(pipe, kAnswer);
        FlushFileBuffers(pipe);
      }
      DisconnectNamedPipe(pipe);
    }
  });
}

LauncherInstance::~LauncherInstance() {
  if (!listener_.valid()) return;  // moved from
  if (answering_.joinable()) {
    // The answering thread waits for a start; this one ends it. The pipe's one instance may be
    // busy with a start meanwhile, which ends within the request limit.
    const auto deadline = Clock::now() + 2 * kRequestLimit;
    bool stopped = false;
    while (!stopped && Clock::now() < deadline) {
      ScopedFile self = connect(socket_.wstring());
      if (self.valid()) {
        stopped = write_all(self.get(), kStop);
      } else {
        WaitNamedPipeW(socket_.c_str(), static_cast<DWORD>(kPoll.count()));
      }
    }
    // A thread that could not be told ends once the pipe closes under it.
    if (stopped) {
      answering_.join();
    } else {
      answering_.detach();
    }
  }
}

}  // namespace kavelo::host
