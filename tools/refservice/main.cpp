// kavelo-refservice: a reference web service for local runs and tests. See options.cpp for the
// command line and delivery.h for the test knobs of the download routes.
#include <httplib.h>
#include <sys/prctl.h>

#include <csignal>

#include <cstdio>
#include <thread>

#include "accounts.h"
#include "catalog.h"
#include "options.h"
#include "routes.h"

namespace {

using namespace kavelo::refservice;

// Each server gets its own pool of this size. At most 8 responses with pauses run at once across
// both, so at least 24 threads per server are not held by them.
constexpr std::size_t kWorkerThreads = 32;
constexpr std::size_t kMaximumRequestBody = 64 * 1024;

void configure(httplib::Server& server, const ServiceOptions& options, const char* name) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_payload_max_length(kMaximumRequestBody);
  if (options.log_requests) {
    // Whether a token came along is logged, never the token itself.
    server.set_logger([name](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "refservice[%s]: %s %s -> %d authorization=%s\n", name,
                   req.method.c_str(), req.path.c_str(), res.status,
                   req.has_header("Authorization") ? "yes" : "no");
    });
  }
}

int fail_start(const std::string& why) {
  std::fprintf(stderr, "kavelo-refservice: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return fail_start(options.error() + "\n" + kUsage);
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A test that crashes leaves no service behind.
  if (options->exit_with_parent) prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::optional<std::filesystem::path> accounts_file;
  if (options->data_folder) {
    std::error_code error;
    std::filesystem::create_directories(*options->data_folder, error);
    accounts_file = *options->data_folder / "accounts.json";
  }
  AccountStore accounts(accounts_file, options->hash_iterations);
  if (auto loaded = accounts.load(); !loaded) return fail_start(loaded.error());
  auto catalog = ModuleCatalog::load(options->modules_folder);
  if (!catalog) return fail_start(catalog.error());

  Service service{*options, accounts, *catalog};
  httplib::Server main_server;
  httplib::Server auxiliary_server;
  configure(main_server, *options, "main");
  configure(auxiliary_server, *options, "aux");
  add_account_routes(main_server, service);
  add_module_routes(main_server, service, false);
  add_dashboard_routes(main_server, service);
  add_update_routes(main_server, service, false);
  if (options->test_knobs) {
    add_module_routes(auxiliary_server, service, true);
    add_update_routes(auxiliary_server, service, true);
  }

  service.main_port =
      options->port == 0
          ? main_server.bind_to_any_port(options->host)
          : (main_server.bind_to_port(options->host, options->port) ? options->port : -1);
  if (service.main_port <= 0) {
    return fail_start("cannot listen on " + options->host + ":" + std::to_string(options->port));
  }
  service.public_url = public_base_url(*options, service.main_port);
  // The second port exists only for the cross_port knob.
  std::thread auxiliary;
  if (options->test_knobs) {
    service.auxiliary_port = auxiliary_server.bind_to_any_port(options->host);
    if (service.auxiliary_port <= 0) return fail_start("cannot open the second port");
    auxiliary = std::thread([&auxiliary_server] { auxiliary_server.listen_after_bind(); });
  }
  std::printf("listening on http://%s:%d\n", options->host.c_str(), service.main_port);
  std::fflush(stdout);
  bool served = main_server.listen_after_bind();
  if (auxiliary.joinable()) {
    auxiliary_server.stop();
    auxiliary.join();
  }
  return served ? 0 : 1;
}
