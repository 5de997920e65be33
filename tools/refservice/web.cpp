/*
 * Reads the account and host name out of request headers, and builds the JSON, HTML-escaped and
 * percent-encoded text that goes back out. Errors pass through reply_error into reply_json, which
 * sets status, caching and body together. The functions keep nothing between calls.
 */
#include "web.h"

#include "core/ascii.h"

namespace kavelo::refservice {

namespace {

// The token of an "Authorization: Bearer …" header, when there is one. A header of exactly
// "Bearer " carries no token.
std::optional<std::string> bearer_token(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  std::string value = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  if (value.size() <= kScheme.size() || !starts_with_ignoring_ascii_case(value, kScheme)) {
    return std::nullopt;
  }
  return value.substr(kScheme.size());
}

}  // namespace

void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(to_json_text(body), "application/json");
}

void reply_error(httplib::Response& res, const ApiError& error) {
  Json body = Json::object();
  // An empty error is left out of the object, while message is always present.
  if (!error.error.empty()) body["error"] = error.error;
  body["message"] = error.message;
  reply_json(res, error.status, body);
}

ApiError sign_in_needed() {
  return {401, "로그인이 필요합니다.", "missing or invalid token"};
}

std::optional<std::string> token_account(const AccountStore& accounts,
                                         const httplib::Request& req) {
  auto token = bearer_token(req);
  return token ? accounts.account_for_token(*token) : std::nullopt;
}

void allow_cross_origin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.set_header("Access-Control-Allow-Methods", "GET, POST");
  res.set_header("Access-Control-Max-Age", "600");
}

HostAndPort request_host(const httplib::Request& req, int listening_port) {
  std::string host = req.get_header_value("Host");
  if (host.empty()) return {"127.0.0.1", std::to_string(listening_port)};
  // A bracketed IPv6 address contains colons itself, so its name ends at the bracket and not at
  // the last colon.
  std::size_t name_end = host.front() == '[' ? host.find(']') : host.rfind(':');
  if (name_end == std::string::npos) return {host, ""};
  // Steps past the bracket, which stays in the name: "[::1]:8080" has it at index 4, so index 5
  // must be the colon, giving "[::1]" and "8080".
  if (host.front() == '[') ++name_end;
  if (name_end >= host.size() || host[name_end] != ':') return {host, ""};
  return {host.substr(0, name_end), host.substr(name_end + 1)};
}

std::string escape_html(const std::string& text) {
  std::string out;
  // Each source character is looked at once, so the ampersands of inserted entities are not
  // escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string query_string(const httplib::Params& params) {
  auto encode = [](const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned because a negative char would break both isalnum and the digit
    // index; a space, 0x20, becomes "%20".
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0f];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : params) {
    // The text is empty only before the first pair, since each pair adds at least its separator
    // and "=".
    out += out.empty() ? "?" : "&";
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

}  // namespace kavelo::refservice
