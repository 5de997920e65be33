// The HTTP client's transport on WinHTTP: the proxy settings of the user's own system (its
// automatic configuration included) and certificates checked against the system's store.
#include <windows.h>
// windows.h first: these need its types.
#include <winhttp.h>
#include <winsock2.h>

#include <algorithm>
#include <cstdint>

#include "core/ascii.h"
#include "core/os_error.h"
#include "core/windows_text.h"
#include "net/content_length.h"
#include "net/http_transport.h"

namespace kavelo::http::transport {
namespace {

// WinHTTP hands pieces of at most this size to the receiver; a large buffer keeps the number of
// calls (and of progress events) down on fast links.
constexpr DWORD kReceiveBufferBytes = 512 * 1024;

struct InternetDeleter {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetDeleter>;

// The system's message for a WinHTTP error (whose texts live in winhttp.dll) or any other.
std::string describe_winhttp_error(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  GetModuleHandleW(L"winhttp.dll"), code, 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view message(buffer, buffer ? length : 0);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
      message.remove_suffix(1);
    }
    std::string text =
        message.empty() ? "WinHTTP error " + std::to_string(code) : lossy_utf8_from_wide(message);
    LocalFree(buffer);
    return os_error_text(text, static_cast<int>(code));
  }
  return describe_os_error(static_cast<int>(code));
}

Outcome failed_with_last_error() {
  DWORD code = GetLastError();
  // Wine reports a read that timed out with the socket's own code instead of WinHTTP's.
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return {Ending::kStalled, {}};
  return {Ending::kFailed, describe_winhttp_error(code)};
}

// A header of the response as text, or none when it was not sent.
std::optional<std::string> query_header(HINTERNET request, DWORD which) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  return lossy_utf8_from_wide(value);
}

// The body length the head promises, when the body is not chunked: a body cut short by the peer
// can end in WinHTTP as if it were whole, so the count is checked here.
std::optional<std::uint64_t> promised_length(HINTERNET request,
                                             const std::optional<std::string>& content_length) {
  if (!content_length || query_header(request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
    return std::nullopt;
  }
  return read_content_length(*content_length);
}

std::wstring header_block(const HeaderFields& fields) {
  std::string block;
  for (const auto& [name, value] : fields) block += name + ": " + value + "\r\n";
  return wide_from_utf8(block);
}

class WinHttpConnection final : public Connection {
 public:
  explicit WinHttpConnection(HINTERNET session) : session_(session) {}

  Outcome exchange(const Address& address, const HeaderFields& fields,
                   std::chrono::milliseconds stall_limit, Receiver& receiver) override {
    // The parts of the serialised URL go to WinHTTP as they are; it cracks no URL text of its
    // own. The target is sent unescaped: the serialiser has percent-encoded it already.
    std::wstring host = wide_from_utf8(address.host);
    std::wstring target = wide_from_utf8(address.target);
    InternetHandle connect(WinHttpConnect(session_.get(), host.c_str(), address.port, 0));
    if (!connect) return failed_with_last_error();
    DWORD flags = address.scheme == "https" ? WINHTTP_FLAG_SECURE : 0;
    InternetHandle request(WinHttpOpenRequest(connect.get(), L"GET", target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              flags | WINHTTP_FLAG_ESCAPE_DISABLE));
    if (!request) return failed_with_last_error();

    // Redirects are followed by the client, hop by hop; cookies and the system's own log-on
    // exchanges have no place in a download.
    DWORD disabled =
        WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    // Every wait (name look-up, connecting, sending, each read) ends after the stall limit
    // without a byte; a transfer that keeps moving has no overall limit.
    int limit = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        stall_limit.count(), 1, std::numeric_limits<int>::max()));
    WinHttpSetTimeouts(request.get(), limit, limit, limit, limit);

    std::wstring headers = header_block(fields);
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(request.get(), headers.c_str(), DWORD(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return failed_with_last_error();
    }
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      return failed_with_last_error();
    }

    Head head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return failed_with_last_error();
    }
    head.status = static_cast<long>(status);
    head.content_length = query_header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    head.location = query_header(request.get(), WINHTTP_QUERY_LOCATION);
    if (!receiver.on_head(head)) return {Ending::kStopped, {}};

    std::optional<std::uint64_t> promised = promised_length(request.get(), head.content_length);
    std::uint64_t received = 0;
    buffer_.resize(kReceiveBufferBytes);
    for (;;) {
      DWORD count = 0;
      if (!WinHttpReadData(request.get(), buffer_.data(), kReceiveBufferBytes, &count)) {
        return failed_with_last_error();
      }
      if (count == 0) break;
      received += count;
      if (!receiver.on_body(std::string_view(buffer_.data(), count))) {
        return {Ending::kStopped, {}};
      }
    }
    if (promised && received < *promised) {
      return {Ending::kFailed, "transfer closed with " + std::to_string(*promised - received) +
                                   " bytes remaining to read"};
    }
    return {Ending::kComplete, {}};
  }

 private:
  InternetHandle session_;
  std::string buffer_;
};

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& user_agent) {
  std::wstring agent = wide_from_utf8(user_agent);
  // The system's proxy settings as Windows applies them for the user (manual, automatic
  // configuration and discovery); a system older than that has the machine-wide setting.
  const wchar_t* agent_text = agent.empty() ? nullptr : agent.c_str();
  HINTERNET session = WinHttpOpen(agent_text, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    session = WinHttpOpen(agent_text, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session) return fail(describe_winhttp_error(GetLastError()));
  return std::unique_ptr<Connection>(std::make_unique<WinHttpConnection>(session));
}

}  // namespace kavelo::http::transport
