#pragma once
// The routes of the reference service. The main port answers everything; the auxiliary port (the
// target of the cross_port knob) answers only the download routes, and refuses any request there
// that carries an Authorization header.
#include <httplib.h>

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
  int auxiliary_port = 0;

  Ports ports(bool on_auxiliary) const { return {main_port, auxiliary_port, on_auxiliary}; }
};

// POST /api/v1/agent/signup and /api/v1/agent/login.
void add_account_routes(httplib::Server& server, Service& service);
// GET /api/v1/modules/manifest and /api/v1/modules/<id>/<version>/download.
void add_module_routes(httplib::Server& server, Service& service, bool auxiliary);
// POST /api/v1/agent/web-session and the dashboard start page GET /.
void add_dashboard_routes(httplib::Server& server, Service& service);
// GET /downloads/latest.json and /downloads/files/<name>.
void add_update_routes(httplib::Server& server, Service& service, bool auxiliary);

}  // namespace kavelo::refservice
