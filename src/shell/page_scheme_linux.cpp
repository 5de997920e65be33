// The embedded page's private scheme: requests under the page origin are answered from the
// program's own files, with the content policy header on page documents.
#include <libsoup/soup.h>

#include "shell/gtk_shell_linux.h"

namespace kavelo::shell {

namespace {

struct SchemeState {
  std::string expected_prefix;  // the page origin + "/"
  PageServer serve;
};

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<SchemeState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the page's own host is served; "kavelo://elsewhere/" is not part of the page.
  std::optional<PageResource> resource;
  if (uri && std::string_view(uri).starts_with(state.expected_prefix) && state.serve) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    resource = state.serve(path ? path : "/");
  }
  if (!resource) {
    const glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The body's bytes are the string's own, freed with the last reference to them.
  using Body = glib::CallbackData<std::string>;
  std::string* body = Body::make(std::move(resource->body));
  const auto bytes = glib::BytesPtr::adopt(
      g_bytes_new_with_free_func(body->data(), body->size(), &Body::destroy, body));
  const auto stream =
      glib::ObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response =
      glib::ObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
          stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), resource->media_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", resource->media_type.c_str());
  if (resource->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                resource->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const ShellConfig& config) {
  if (config.page_scheme.empty()) return;
  using State = glib::CallbackData<SchemeState>;
  webkit_web_context_register_uri_scheme(
      context, config.page_scheme.c_str(), answer_request,
      State::make(SchemeState{config.page_origin + "/", config.serve_page}), &State::destroy);
  // A secure, CORS-enabled origin: the page may fetch the loopback service and https: services.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config.page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.page_scheme.c_str());
}

}  // namespace kavelo::shell
