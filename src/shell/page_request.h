#pragma once
// What a request for an address on the embedded page's private scheme gets, for webviews that hand
// such requests to the program as a whole response (WebView2's resource requests): the file with
// its media type and, on page documents, the content policy; anything else is not found. GTK's
// scheme handler answers the same requests through WebKit's own calls.
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace kavelo::shell {

struct PageAnswer {
  int status = 200;
  std::string reason;   // "OK", "Not Found"
  std::string headers;  // "Name: value" lines, each ended by CRLF
  std::string body;
};

// The request path of `url` when it is on `page_origin` ("kavelo://localhost/app.js?x#y" gives
// "/app.js"; the origin alone gives "/"), std::nullopt when it is not.
std::optional<std::string> page_request_path(std::string_view url, std::string_view page_origin);

// The answer to a request for `url`: the served file under the page origin, else 404. Only the
// page's own host is served: "kavelo://elsewhere/" is not part of the page.
PageAnswer answer_page_request(std::string_view url, const ShellConfig& config);

}  // namespace kavelo::shell
