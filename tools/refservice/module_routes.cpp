#include "routes.h"
#include "web.h"

namespace kavelo::refservice {

namespace {

void answer_manifest(const Service& service, const httplib::Request& req, httplib::Response& res) {
  allow_cross_origin(res);
  if (!token_account(service.accounts, req)) return reply_error(res, sign_in_needed());
  // Built from the configured address, never from the request's Host, which anyone may write.
  const std::string& base = service.public_url;
  Json modules = Json::array();
  for (const auto& module : service.catalog.offered()) {
    modules.push_back({{"id", module.id},
                       {"name", module.name},
                       {"version", module.version},
                       {"description", module.description},
                       {"downloadUrl",
                        base + "/api/v1/modules/" + module.id + "/" + module.version + "/download"},
                       {"sha256", module.sha256},
                       {"sizeBytes", module.size_bytes}});
  }
  reply_json(res, 200, {{"modules", modules}});
}

void answer_download(const Service& service, bool auxiliary, const httplib::Request& req,
                     httplib::Response& res) {
  auto knobs = begin_download(service, auxiliary, TokenRule::kRequired, req, res);
  if (!knobs) return;
  // Looked up only after begin_download, so a missing token gets 401 even for an unknown module,
  // and the redirect and status knobs work without a real one.
  auto archive = service.catalog.archive(req.matches[1], req.matches[2]);
  auto body = archive ? file_body(*archive) : nullptr;
  if (!body) return reply_error(res, {404, "모듈을 찾을 수 없습니다.", "no such module version"});
  send_body(res, body, "application/zip", *knobs);
}

}  // namespace

std::optional<Knobs> begin_download(const Service& service, bool auxiliary, TokenRule rule,
                                    const httplib::Request& req, httplib::Response& res) {
  // Default knobs trigger nothing below, so with the test knobs off the query has no effect.
  std::expected<Knobs, std::string> knobs = service.options.test_knobs ? read_knobs(req) : Knobs{};
  if (!knobs) {
    reply_error(res, {400, "", knobs.error()});
    return std::nullopt;
  }
  // Where no token may arrive, none is asked for either, whatever `rule` says.
  if (auxiliary || knobs->expect_no_auth) {
    if (refuse_leaked_authorization(req, res)) return std::nullopt;
  } else if (rule == TokenRule::kRequired && !token_account(service.accounts, req)) {
    reply_error(res, sign_in_needed());
    return std::nullopt;
  }
  if (answer_redirect_or_status(req, res, *knobs, service.ports(auxiliary))) return std::nullopt;
  if (knobs->slow_ms > 0) {
    // Taken last, so redirects, statuses and errors never use up a slot. It is returned with the
    // knobs and freed when the last copy of them goes.
    knobs->slow_slot = service.slow_responses.take();
    if (!knobs->slow_slot) {
      reply_error(res, {503, "", "too many slow answers at once"});
      return std::nullopt;
    }
  }
  return *knobs;
}

void add_module_routes(httplib::Server& server, Service& service, bool auxiliary) {
  if (!auxiliary) {
    server.Get("/api/v1/modules/manifest",
               [&service](const httplib::Request& req, httplib::Response& res) {
                 answer_manifest(service, req, res);
               });
  }
  // Each group stays within one path segment: /api/v1/modules/demo/1.2/download gives demo and
  // 1.2.
  server.Get(R"(/api/v1/modules/([^/]+)/([^/]+)/download)",
             [&service, auxiliary](const httplib::Request& req, httplib::Response& res) {
               answer_download(service, auxiliary, req, res);
             });
}

}  // namespace kavelo::refservice
