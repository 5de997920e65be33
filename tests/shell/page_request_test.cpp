// What the embedded page's requests get where the webview asks for whole responses (WebView2).
#include "shell/page_request.h"

#include <gtest/gtest.h>

namespace kavelo::shell {
namespace {

// Feeds addresses to the functions that answer the page's requests and checks the path, status,
// headers and body they give. This configuration stands in for the embedded page, with one script
// that has no policy and one document that has one.
ShellConfig config_serving_two_files() {
  ShellConfig config;
  config.page_origin = "kavelo://localhost";
  config.serve_page = [](std::string_view path) -> std::optional<PageResource> {
    if (path == "/app.js") return PageResource{"run();", "text/javascript", std::nullopt};
    if (path == "/" || path == "/index.html") {
      return PageResource{"<html>", "text/html", "default-src 'self'"};
    }
    // No value means "not served", which the answer turns into a 404.
    return std::nullopt;
  };
  return config;
}

// Query and fragment are cut off, an empty path becomes "/", and escapes such as %20 stay encoded.
// A host that merely begins with the origin's text gives no path.
TEST(PageRequest, ThePathIsTakenOnlyFromTheEmbeddedOrigin) {
  constexpr std::string_view origin = "kavelo://localhost";
  const struct {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"kavelo://localhost/app.js", "/app.js"},
      {"kavelo://localhost/app.js?v=2#top", "/app.js"},
      {"kavelo://localhost", "/"},
      {"kavelo://localhost?x", "/"},
      {"kavelo://localhost/a/b%20c.png", "/a/b%20c.png"},
      {"kavelo://localhost.example/app.js", std::nullopt},
      {"kavelo://elsewhere/app.js", std::nullopt},
      {"https://localhost/app.js", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_request_path(c.url, origin), c.path) << c.url;
}

// The policy header follows from the resource having a policy, not from its type.
TEST(PageRequest, DocumentsCarryTheContentPolicyAndOtherFilesOnlyTheirType) {
  const ShellConfig config = config_serving_two_files();
  const PageAnswer page = answer_page_request("kavelo://localhost/", config);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.reason, "OK");
  EXPECT_EQ(page.headers,
            "Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'\r\n");
  EXPECT_EQ(page.body, "<html>");
  const PageAnswer script = answer_page_request("kavelo://localhost/app.js", config);
  EXPECT_EQ(script.headers, "Content-Type: text/javascript\r\n");
  EXPECT_EQ(script.body, "run();");
}

// The second address asks for a path the configuration does serve, so only its host can make it a
// 404.
TEST(PageRequest, WhatThePageDoesNotServeAndOtherHostsAreNotFound) {
  const ShellConfig config = config_serving_two_files();
  for (const char* url : {"kavelo://localhost/missing.png", "kavelo://elsewhere/app.js"}) {
    const PageAnswer answer = answer_page_request(url, config);
    EXPECT_EQ(answer.status, 404) << url;
    EXPECT_EQ(answer.reason, "Not Found");
    EXPECT_EQ(answer.headers.find("Content-Security-Policy"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavelo::shell
