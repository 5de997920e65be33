/*
 * Gives the browser a sign-in that starts from an agent token. A POST with a valid token opens a
 * session and puts it in a cookie; GET / finds that cookie among the request's cookies, looks up
 * the account and shows either its name or a sign-in notice. The handlers keep a reference to the
 * Service, so it must outlive the server.
 */
#include "routes.h"
#include "web.h"

namespace kavelo::refservice {

namespace {

constexpr std::string_view kSessionCookie = "kavelo_session";

std::optional<std::string> session_cookie(const httplib::Request& req) {
  std::string cookies = req.get_header_value("Cookie");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The '=' must follow the name directly, so kavelo_session2=x is passed over, while "a=1;
    // kavelo_session=abc" gives abc.
    if (pair.starts_with(kSessionCookie) && pair.size() > kSessionCookie.size() &&
        pair[kSessionCookie.size()] == '=') {
      return std::string(pair.substr(kSessionCookie.size() + 1));
    }
    // npos + 1 wraps to 0, so without this break the last pair would be read forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Both strings go in unescaped; text from outside must pass escape_html first, as the account name
// does.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>body{font-family:sans-serif;background:#0f172a;color:#e2e8f0;"
         "margin:48px}h1{font-size:22px}p{color:#94a3b8}</style></head><body>" +
         body + "</body></html>\n";
}

}  // namespace

void add_dashboard_routes(httplib::Server& server, Service& service) {
  server.Post("/api/v1/agent/web-session",
              [&service](const httplib::Request& req, httplib::Response& res) {
                auto account = token_account(service.accounts, req);
                if (!account) {
                  return reply_error(res, sign_in_needed());
                }
                std::string session = service.accounts.open_session(*account);
                res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                                 "; HttpOnly; SameSite=Lax; Path=/");
                res.set_header("Cache-Control", "no-store");
                res.status = 204;
              });
  server.Get("/", [&service](const httplib::Request& req, httplib::Response& res) {
    auto session = session_cookie(req);
    auto account = session ? service.accounts.account_for_session(*session) : std::nullopt;
    // The page depends on the cookie, so a stored copy could show the wrong state after signing
    // in.
    res.set_header("Cache-Control", "no-store");
    if (account) {
      res.set_content(page("대시보드", "<h1>대시보드</h1><p id=\"account\">로그인한 계정: " +
                                           escape_html(*account) + "</p>"),
                      "text/html; charset=utf-8");
    } else {
      res.set_content(page("로그인",
                           "<h1 id=\"signin\">로그인이 필요합니다</h1>"
                           "<p>런처에서 모듈을 열면 자동으로 로그인됩니다.</p>"),
                      "text/html; charset=utf-8");
    }
  });
}

}  // namespace kavelo::refservice
