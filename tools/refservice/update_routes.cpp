/*
 * Answers GET requests for an update manifest and for the files of an update folder, each handler
 * passing the knobs from begin_download on to send_body and stopping at once when there are none.
 */
#include "files.h"
#include "routes.h"
#include "web.h"

namespace kavelo::refservice {

namespace {

void answer_latest(const Service& service, bool auxiliary, const httplib::Request& req,
                   httplib::Response& res) {
  auto knobs = begin_download(service, auxiliary, TokenRule::kNotNeeded, req, res);
  if (!knobs) return;
  // Having no manifest configured is a normal state and gets 204; a configured but unreadable one
  // gets 500.
  if (!service.options.update_manifest) {
    res.status = 204;
    return;
  }
  // Read at every request, so that a test can change the manifest while the service runs.
  auto text = read_file(*service.options.update_manifest);
  if (!text) return reply_error(res, {500, "", "cannot read the update manifest"});
  send_body(res, text_body(std::move(*text)), "application/json", *knobs);
}

void answer_file(const Service& service, bool auxiliary, const httplib::Request& req,
                 httplib::Response& res) {
  auto knobs = begin_download(service, auxiliary, TokenRule::kNotNeeded, req, res);
  if (!knobs) return;
  std::string name = req.matches[1];
  // The folder must be known to be set before it is dereferenced, and the name accepted before it
  // is joined to it; failing either ends in the same 404 as a null body.
  auto body = service.options.update_folder && is_plain_name(name)
                  ? file_body(*service.options.update_folder / name)
                  : nullptr;
  if (!body) return reply_error(res, {404, "", "no such file"});
  send_body(res, body, "application/octet-stream", *knobs);
}

}  // namespace

// The handlers hold service by reference, so it must outlive them.
void add_update_routes(httplib::Server& server, Service& service, bool auxiliary) {
  if (!auxiliary) {
    server.Get("/downloads/latest.json",
               [&service](const httplib::Request& req, httplib::Response& res) {
                 answer_latest(service, false, req, res);
               });
  }
  server.Get(R"(/downloads/files/([^/]+))",
             [&service, auxiliary](const httplib::Request& req, httplib::Response& res) {
               answer_file(service, auxiliary, req, res);
             });
}

}  // namespace kavelo::refservice
