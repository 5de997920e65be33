#pragma once
// Small request and response helpers shared by the routes of the reference service.
#include <httplib.h>

#include <optional>
#include <string>

#include "accounts.h"
#include "core/json.h"

namespace kavelo::refservice {

void reply_json(httplib::Response& res, int status, const Json& body);
void reply_error(httplib::Response& res, const ApiError& error);

// The refusal of a route that needs a valid agent token.
ApiError sign_in_needed();

// The account whose agent token the request's "Authorization: Bearer …" header carries.
std::optional<std::string> token_account(const AccountStore& accounts, const httplib::Request& req);

// Lets the launcher's page, which runs on an origin of its own, call the route with fetch. The
// answers carry no cookies, so any origin may read them.
void allow_cross_origin(httplib::Response& res);

// The request's Host header split into a host name and a port (empty when none is written).
struct HostAndPort {
  std::string host;
  std::string port;
};
HostAndPort request_host(const httplib::Request& req, int listening_port);

// Text made safe to place inside HTML.
std::string escape_html(const std::string& text);

// A query string ("?a=1&b=2", or empty) from parameters, percent-encoded.
std::string query_string(const httplib::Params& params);

}  // namespace kavelo::refservice
