/*
 * Serves sign-up and login as JSON POST endpoints. Both routes go through one helper that
 * validates the body, calls the chosen AccountStore method and turns its token or ApiError into
 * the reply. A preflight route answers for these paths and for the manifest path.
 */
#include "routes.h"
#include "web.h"

namespace kavelo::refservice {

namespace {

using AccountAction = std::expected<std::string, ApiError> (AccountStore::*)(std::string_view,
                                                                             std::string_view);

// `action` is a pointer to member, so sign_up and log_in share the parsing and error handling; it
// must match their common signature.
void answer_account_request(AccountStore& accounts, AccountAction action,
                            const httplib::Request& req, httplib::Response& res) {
  // Comes before the first return so that refusals carry what it sets as well as successes.
  allow_cross_origin(res);
  Json body = Json::parse(req.body, nullptr, false);
  // The order matters: the type and presence checks short-circuit before the fields are indexed,
  // and get<std::string>() below would throw on a non-string value.
  if (body.is_discarded() || !body.is_object() || !body.contains("email") ||
      !body.contains("password") || !body["email"].is_string() || !body["password"].is_string()) {
    reply_error(res, {400, "이메일과 비밀번호를 보내주세요.",
                      "a JSON object with email and password is required"});
    return;
  }
  auto token =
      (accounts.*action)(body["email"].get<std::string>(), body["password"].get<std::string>());
  if (!token) {
    // The 60 seconds equal kFailureWindow in the account store; change the two together.
    if (token.error().status == 429) res.set_header("Retry-After", "60");
    reply_error(res, token.error());
    return;
  }
  reply_json(res, 200, {{"token", *token}});
}

}  // namespace

void add_account_routes(httplib::Server& server, Service& service) {
  // The handlers keep a reference to `service`, so it must outlive the server's request handling.
  server.Post("/api/v1/agent/signup",
              [&service](const httplib::Request& req, httplib::Response& res) {
                answer_account_request(service.accounts, &AccountStore::sign_up, req, res);
              });
  server.Post("/api/v1/agent/login",
              [&service](const httplib::Request& req, httplib::Response& res) {
                answer_account_request(service.accounts, &AccountStore::log_in, req, res);
              });
  // Preflight requests of the launcher's page (JSON bodies and the Authorization header).
  server.Options(R"(/api/v1/(agent/signup|agent/login|modules/manifest))",
                 [](const httplib::Request&, httplib::Response& res) {
                   allow_cross_origin(res);
                   res.status = 204;
                 });
}

}  // namespace kavelo::refservice
