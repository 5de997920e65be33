// Where the HTTP client's requests really go: the host our URL parser reads from a URL is the host
// the transport connects to and names in its request, for the first URL and for every redirect,
// however the URL is written (backslashes, user info, percent-encoded hosts, IPv4 forms, IDNA).
// Servers on several loopback addresses show which one a connection reached; the same server as
// a proxy catches host names that do not exist, so none is ever looked up.
#include <gtest/gtest.h>

#include <regex>

#include "net/http_client.h"
#include "support/recording_server.h"
#include "support/temp_dir.h"
#include "url/transport_rule.h"

namespace kavelo::http {
namespace {

using test::RecordedRequest;
using test::RecordingServer;

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Every proxy variable blanked (an empty one counts as unset), then the given ones set.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& http_proxy = "") {
    for (const char* name : kProxyVariables) {
      variables_.emplace_back(std::make_unique<test::ScopedEnv>(name, ""));
    }
    if (!http_proxy.empty()) {
      variables_.emplace_back(std::make_unique<test::ScopedEnv>("http_proxy", http_proxy));
    }
  }

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> variables_;
};

// "{P}" in a case stands for the test server's port.
std::string with_port(std::string text, int port) {
  return std::regex_replace(text, std::regex("\\{P\\}"), std::to_string(port));
}

std::expected<ResponseHead, Failure> fetch(const std::string& url) {
  return get({.url = url, .headers = {{"Authorization", "Bearer secret-token"}}}, nullptr, nullptr);
}

TEST(HttpClientDestination, ConnectsToTheHostTheUrlNames) {
  ProxyEnvironment direct;
  RecordingServer servers({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  struct Case {
    const char* url;
    const char* address;  // where the connection must arrive
    const char* target;   // the request line's target
  } cases[] = {
      // A backslash ends the host, as a slash does; what follows is path, not a host.
      {"http://127.0.0.2:{P}\\@127.0.0.3:{P}/m.zip", "127.0.0.2", "/@127.0.0.3:{P}/m.zip"},
      {"http:\\\\127.0.0.2:{P}\\m.zip", "127.0.0.2", "/m.zip"},
      {"http:/\\127.0.0.3:{P}\\a\\m.zip", "127.0.0.3", "/a/m.zip"},
      // User info ends at the last "@" before the host.
      {"http://u:p@127.0.0.3@127.0.0.2:{P}/m.zip", "127.0.0.2", "/m.zip"},
      {"http://127.0.0.2:{P}?x\\@127.0.0.3:{P}/m.zip", "127.0.0.2", "/?x\\@127.0.0.3:{P}/m.zip"},
      // Percent-encoded, numeric and full-width forms of an IPv4 address.
      {"http://%31%32%37.0.0.2:{P}/m.zip", "127.0.0.2", "/m.zip"},
      {"http://0x7f.2:{P}/m.zip", "127.0.0.2", "/m.zip"},
      {"http://2130706435:{P}/m.zip", "127.0.0.3", "/m.zip"},
      {"http://0177.0.0.3:{P}/m.zip", "127.0.0.3", "/m.zip"},
      {"http://127.3:{P}/m.zip", "127.0.0.3", "/m.zip"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x92:{P}/"
       "m.zip",
       "127.0.0.2", "/m.zip"},
      // Dot segments, spaces, tabs and the fragment are settled before the request.
      {"http://127.0.0.2:{P}/a/../b/./m .zip?q=1#part", "127.0.0.2", "/b/m%20.zip?q=1"},
      {"http://127.0.0.2:{P}/m\t.zip", "127.0.0.2", "/m.zip"},
  };
  for (const auto& c : cases) {
    const std::string url = with_port(c.url, servers.port());
    SCOPED_TRACE(url);
    servers.clear();
    auto answer = fetch(url);
    ASSERT_TRUE(answer) << answer.error().description;
    auto seen = servers.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].address, c.address);
    EXPECT_EQ(seen[0].target, with_port(c.target, servers.port()));
    EXPECT_EQ(seen[0].host, std::string(c.address) + ":" + std::to_string(servers.port()));
  }
}

TEST(HttpClientDestination, AProxyIsAskedForTheHostTheUrlNames) {
  RecordingServer proxy;
  ProxyEnvironment through(proxy.proxy_url());
  struct Case {
    const char* url;
    const char* target;  // the absolute URL on the request line to the proxy
    const char* host;
  } cases[] = {
      {"http://127.0.0.1\\@evil.example/m.zip", "http://127.0.0.1/@evil.example/m.zip",
       "127.0.0.1"},
      {"http://evil.example\\@127.0.0.1/m.zip", "http://evil.example/@127.0.0.1/m.zip",
       "evil.example"},
      {"http://u:p@evil.example:80/m.zip", "http://evil.example/m.zip", "evil.example"},
      {"http://ev%69l.EXAMPLE/m.zip", "http://evil.example/m.zip", "evil.example"},
      {"http://b\xC3\xBC"
       "cher.example/m.zip",
       "http://xn--bcher-kva.example/m.zip", "xn--bcher-kva.example"},
      {"HTTP://[0:0::1]:8080/m.zip", "http://[::1]:8080/m.zip", "[::1]:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    proxy.clear();
    auto answer = fetch(c.url);
    ASSERT_TRUE(answer) << answer.error().description;
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_EQ(seen[0].host, c.host);
  }
}

// The loopback rule and the transport read a URL alike, so a token allowed over plain http to
// this machine goes to this machine.
TEST(HttpClientDestination, TheTokenGoesWhereTheTransportRuleLooked) {
  RecordingServer proxy;
  ProxyEnvironment through(proxy.proxy_url());
  auto answer = get(
      {.url = "http://127.0.0.1\\@evil.example/m.zip",
       .headers = {{"Authorization", "Bearer secret-token"}},
       .check_address = [](const url::Url& address) { return url::transport_allowed(address); }},
      nullptr, nullptr);
  ASSERT_TRUE(answer) << answer.error().description;
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://127.0.0.1/@evil.example/m.zip");
  EXPECT_EQ(seen[0].authorization, "Bearer secret-token");
}

// A Location is resolved against the URL it came from by the URL Standard, as a browser resolves
// it, and the Authorization header goes on only to the same origin.
TEST(HttpClientDestination, RedirectsGoWhereTheLocationLeads) {
  ProxyEnvironment direct;
  std::string location;
  RecordingServer servers({"127.0.0.1", "127.0.0.2", "127.0.0.3"},
                          [&location](const RecordedRequest& request) {
                            if (request.target == "/start") {
                              return test::http_answer(302, {{"Location", location}}, "");
                            }
                            return test::http_answer(200, {}, "ok");
                          });
  struct Case {
    const char* location;
    const char* address;
    const char* target;
    bool keeps_token;
  } cases[] = {
      {"http://127.0.0.2:{P}\\@127.0.0.3:{P}/m.zip", "127.0.0.2", "/@127.0.0.3:{P}/m.zip", false},
      // A leading backslash or slash-backslash starts a host, not a path.
      {"/\\127.0.0.2:{P}/m.zip", "127.0.0.2", "/m.zip", false},
      {"\\\\127.0.0.3:{P}\\m.zip", "127.0.0.3", "/m.zip", false},
      {"\\a\\..\\m.zip", "127.0.0.1", "/m.zip", true},
      {"m.zip?x=\\", "127.0.0.1", "/m.zip?x=\\", true},
      {"http://0x7f.1:{P}/m.zip", "127.0.0.1", "/m.zip", true},
  };
  for (const auto& c : cases) {
    location = with_port(c.location, servers.port());
    SCOPED_TRACE(location);
    servers.clear();
    auto answer = fetch("http://127.0.0.1:" + std::to_string(servers.port()) + "/start");
    ASSERT_TRUE(answer) << answer.error().description;
    auto seen = servers.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].address, c.address);
    EXPECT_EQ(seen[1].target, with_port(c.target, servers.port()));
    EXPECT_EQ(seen[1].authorization.has_value(), c.keeps_token);
    EXPECT_EQ(answer->final_url, "http://" + std::string(c.address) + ":" +
                                     std::to_string(servers.port()) +
                                     with_port(c.target, servers.port()));
  }
}

// Through a proxy too: a Location with a backslash after a loopback address stays on this
// machine, and one that leads elsewhere over plain http is held to the loopback rule.
TEST(HttpClientDestination, ARedirectIsJudgedAsItIsFollowed) {
  std::string location;
  RecordingServer proxy({"127.0.0.1"}, [&location](const RecordedRequest& request) {
    if (request.target == "http://127.0.0.1/latest.json") {
      return test::http_answer(302, {{"Location", location}}, "");
    }
    return test::http_answer(200, {}, "ok");
  });
  ProxyEnvironment through(proxy.proxy_url());
  Request request{
      .url = "http://127.0.0.1/latest.json",
      .headers = {{"Authorization", "Bearer secret-token"}},
      .check_address = [](const url::Url& address) { return url::transport_allowed(address); }};

  location = "http://127.0.0.1\\@evil.example/m.zip";
  auto followed = get(request, nullptr, nullptr);
  ASSERT_TRUE(followed) << followed.error().description;
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "http://127.0.0.1/@evil.example/m.zip");
  EXPECT_EQ(seen[1].authorization, "Bearer secret-token");

  proxy.clear();
  location = "/\\evil.example/m.zip";
  auto refused = get(request, nullptr, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description,
            "error following redirect for url (http://evil.example/m.zip): plain http only to a "
            "loopback host");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace kavelo::http
