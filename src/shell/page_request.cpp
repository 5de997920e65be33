/*
 * Answers a page address with a whole response, taking the file from config.serve_page; an address
 * off the origin, an unset serve_page and a path without a resource all end in the same 404.
 */
#include "shell/page_request.h"

#include "shell/navigation.h"

namespace kavelo::shell {

std::optional<std::string> page_request_path(std::string_view url, std::string_view page_origin) {
  // An empty origin is a prefix of every address, so without this check "/x" would count as on it.
  if (page_origin.empty() || !is_on_origin(url, page_origin)) return std::nullopt;
  std::string_view path = url.substr(page_origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string("/");
  return std::string(path);
}

PageAnswer answer_page_request(std::string_view url, const ShellConfig& config) {
  std::optional<PageResource> resource;
  if (auto path = page_request_path(url, config.page_origin); path && config.serve_page) {
    resource = config.serve_page(*path);
  }
  if (!resource) {
    return PageAnswer{404, "Not Found", "Content-Type: text/plain\r\n", "not found"};
  }
  PageAnswer answer{200, "OK", "Content-Type: " + resource->media_type + "\r\n",
                    std::move(resource->body)};
  if (resource->content_security_policy) {
    answer.headers += "Content-Security-Policy: " + *resource->content_security_policy + "\r\n";
  }
  return answer;
}

}  // namespace kavelo::shell
