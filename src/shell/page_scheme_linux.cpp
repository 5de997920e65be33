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
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(resource->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, resource->media_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", resource->media_type.c_str());
  if (resource->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                resource->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const ShellConfig& config) {
  if (config.page_scheme.empty()) return;
  auto* state = new SchemeState{config.page_origin + "/", config.serve_page};
  webkit_web_context_register_uri_scheme(
      context, config.page_scheme.c_str(), answer_request, state,
      [](gpointer data) { delete static_cast<SchemeState*>(data); });
  // A secure, CORS-enabled origin: the page may fetch the loopback service and https: services.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config.page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.page_scheme.c_str());
}

}  // namespace kavelo::shell
