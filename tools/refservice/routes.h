#pragma once
// The routes of the reference service. The main port answers everything; the auxiliary port (the
// target of the cross_port knob, open only with the test knobs) answers only the download routes,
// and refuses any request there that carries an Authorization header.
#include <httplib.h>

#include <optional>

#include "accounts.h"
#include "catalog.h"
#include "delivery.h"
#include "options.h"

namespace kavelo::refservice {

struct Service {
  const ServiceOptions& options;
  AccountStore& accounts;
  const ModuleCatalog& catalog;
  int main_port = 0;
  std::string public_url;  // public_base_url(): where the addresses handed out point
  int auxiliary_port = 0;
  SlowResponses slow_responses;

  Ports ports(bool on_auxiliary) const { return {main_port, auxiliary_port, on_auxiliary}; }
};

// Whether a download route wants the agent token.
enum class TokenRule { kRequired, kNotNeeded };

// What comes before a download's body: a malformed or excessive knob (400), a missing token (401),
// a token where none may arrive (400 on the auxiliary port or with expect_no_auth), the redirect
// and status knobs, too many slow answers at once (503). Without the test knobs the query is
// ignored. Answers the knobs when the route goes on to send its body, nothing when the response is
// already complete.
std::optional<Knobs> begin_download(const Service& service, bool auxiliary, TokenRule rule,
                                    const httplib::Request& req, httplib::Response& res);

// POST /api/v1/agent/signup and /api/v1/agent/login.
void add_account_routes(httplib::Server& server, Service& service);
// GET /api/v1/modules/manifest and /api/v1/modules/<id>/<version>/download.
void add_module_routes(httplib::Server& server, Service& service, bool auxiliary);
// POST /api/v1/agent/web-session and the dashboard start page GET /.
void add_dashboard_routes(httplib::Server& server, Service& service);
// GET /downloads/latest.json and /downloads/files/<name>.
void add_update_routes(httplib::Server& server, Service& service, bool auxiliary);

}  // namespace kavelo::refservice
