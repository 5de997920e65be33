// The session bridge in a real browser engine (Chromium) against the reference service, with the
// dashboard on the "inkrider" subdomain of a localhost service address, as in a development
// build. session_bridge_browser.mjs drives the browser through every scenario in one launch (a
// browser start is the slow part); the checks are here, one block per scenario.
#include <gtest/gtest.h>

#include "core/json.h"
#include "dashboard/session_bridge.h"
#include "support/process.h"
#include "support/refservice.h"

namespace kavelo::dashboard {
namespace {

constexpr char kRefusedToken[] = "not-a-valid-token";

TEST(SessionBridgeInChromium, SignsTheDashboardInOncePerWindow) {
  test::RefService service;
  const std::string email = "tester@example.com";
  const std::string token = service.sign_up(email);
  const std::string dashboard = "http://inkrider.localhost:" + std::to_string(service.port());
  const std::string signed_in = "로그인한 계정: " + email;
  auto bridge = [&](const std::string& with) {
    return compose_session_bridge(with, *url::parse(dashboard));
  };
  auto post = [&](const std::string& with) {
    return Json{{"method", "POST"},
                {"origin", dashboard},
                {"authorization", "Bearer " + with},
                {"body", nullptr}};
  };

  Json runs = Json::array();
  for (const char* scenario : {"success", "networkFailure", "otherOrigin", "reopened"}) {
    runs.push_back({{"scenario", scenario}, {"script", bridge(token)}});
  }
  runs.push_back({{"scenario", "refused"}, {"script", bridge(kRefusedToken)}});
  test::RunOptions options;
  options.stdin_data =
      Json{{"dashboard", dashboard}, {"other", service.base_url()}, {"runs", runs}}.dump();
  auto driver = test::run_process(
      {"node", std::string(KAVELO_SOURCE_DIR) + "/tests/dashboard/session_bridge_browser.mjs"},
      options);
  ASSERT_EQ(driver.exit_code, 0) << driver.err;
  Json outcomes = Json::parse(driver.out, nullptr, false);
  ASSERT_TRUE(outcomes.is_object()) << driver.out << driver.err;
  for (const auto& [scenario, outcome] : outcomes.items()) {
    EXPECT_FALSE(outcome.contains("error")) << scenario << ": " << outcome["error"];
  }

  {
    SCOPED_TRACE("a successful exchange; then a reload");
    const Json& outcome = outcomes["success"];
    EXPECT_EQ(outcome["posts"], Json::array({post(token)}));
    const Json& after = outcome["afterExchange"];
    EXPECT_EQ(after["url"], dashboard + "/");
    EXPECT_EQ(after["account"], signed_in);
    EXPECT_EQ(after["item"], "1");
    // The blank page a new window starts on, and the dashboard, whose entry "/" replaced.
    EXPECT_EQ(after["historyLength"], 2);
    EXPECT_EQ(outcome["afterReload"]["account"], signed_in);
  }
  {
    SCOPED_TRACE("the service refuses the token; then a reload");
    const Json& outcome = outcomes["refused"];
    EXPECT_EQ(outcome["status"], 401);
    EXPECT_EQ(outcome["posts"], Json::array({post(kRefusedToken)}));
    for (const char* moment : {"afterAnswer", "afterReload"}) {
      EXPECT_EQ(outcome[moment]["signIn"], true) << moment;
      EXPECT_EQ(outcome[moment]["item"], "1") << moment;
    }
  }
  {
    SCOPED_TRACE("the first request is cut off; then a reload");
    const Json& outcome = outcomes["networkFailure"];
    EXPECT_EQ(outcome["posts"], Json::array({post(token), post(token)}));
    EXPECT_EQ(outcome["afterFailure"]["item"], nullptr);
    EXPECT_EQ(outcome["afterFailure"]["signIn"], true);
    EXPECT_EQ(outcome["afterRetry"]["account"], signed_in);
  }
  {
    SCOPED_TRACE("another origin before and after the dashboard bridged");
    const Json& outcome = outcomes["otherOrigin"];
    // The only request is the dashboard's own, and it signs in no other origin.
    EXPECT_EQ(outcome["posts"], Json::array({post(token)}));
    for (const char* moment : {"before", "after"}) {
      EXPECT_EQ(outcome[moment]["signIn"], true) << moment;
      EXPECT_EQ(outcome[moment]["item"], nullptr) << moment;
    }
  }
  {
    SCOPED_TRACE("a window closed and opened again");
    const Json& outcome = outcomes["reopened"];
    EXPECT_EQ(outcome["firstPosts"], Json::array({post(token)}));
    EXPECT_EQ(outcome["secondPosts"], Json::array({post(token)}));
    EXPECT_EQ(outcome["state"]["account"], signed_in);
  }
}

}  // namespace
}  // namespace kavelo::dashboard
