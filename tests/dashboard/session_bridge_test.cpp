// The session bridge script, evaluated by node with recording stand-ins for location,
// sessionStorage and fetch (session_bridge_stubbed.mjs). The same script in a real browser
// against the reference service is in session_bridge_browser_test.cpp.
#include "dashboard/session_bridge.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/process.h"

namespace kavelo::dashboard {
namespace {

// The address is a bare origin, with no path or trailing slash, so it can serve both as the
// address a script is composed for and as the origin a page reports.
constexpr char kDashboard[] = "http://inkrider.localhost:8787";
constexpr char kItem[] = "__kavelo_bridged";

// The defaults describe the ordinary case: a page on the dashboard's own origin, nothing stored
// yet and a 204 answer. A test sets only the fields that it varies.
struct Scenario {
  std::string origin = kDashboard;
  Json storage = Json::object();
  Json fetch = 204;  // the answer's status, or "reject" for a network failure
  bool storage_throws = false;
  bool replace_throws = false;
};

// Runs each script with its scenario in node, all in one process; answers the outcomes in order.
Json run_bridges(const std::vector<std::pair<std::string, Scenario>>& runs) {
  Json input = Json::array();
  for (const auto& [script, scenario] : runs) {
    input.push_back({{"script", script},
                     {"origin", scenario.origin},
                     {"storage", scenario.storage},
                     {"fetch", scenario.fetch},
                     {"storageThrows", scenario.storage_throws},
                     {"replaceThrows", scenario.replace_throws}});
  }
  test::RunOptions options;
  options.stdin_data = input.dump();
  auto run = test::run_process(
      {"node", std::string(KAVELO_SOURCE_DIR) + "/tests/dashboard/session_bridge_stubbed.mjs"},
      options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // With exceptions turned off, output that is not JSON parses to a discarded value. That value is
  // no array, so the check below fails and prints the raw output instead of throwing.
  Json outcomes = Json::parse(run.out, nullptr, false);
  EXPECT_TRUE(outcomes.is_array() && outcomes.size() == runs.size()) << run.out << run.err;
  // EXPECT does not stop the function, and callers index the answer by run number. A missing array
  // becomes an empty one, then empty objects fill it up: three runs with one outcome gain two
  // objects.
  if (!outcomes.is_array()) outcomes = Json::array();
  while (outcomes.size() < runs.size()) outcomes.push_back(Json::object());
  return outcomes;
}

// The element is copied out on return, before the temporary array it belongs to is destroyed.
Json run_bridge(const std::string& script, const Scenario& scenario) {
  return run_bridges({{script, scenario}})[0];
}

// `opened` is the address the script is composed for, while Scenario::origin is where the page
// claims to be; tests set them apart to get a mismatch. The parse result is dereferenced
// unchecked, so `opened` has to be a valid address.
std::string bridge_for(const std::string& token, const std::string& opened = kDashboard) {
  return compose_session_bridge(token, *url::parse(opened));
}

TEST(SessionBridge, PostsTheTokenOnceWithNothingElse) {
  Json outcome = run_bridge(bridge_for("token-1"), {});

  // The assertion ends the test here when nothing was fetched, as the next line needs a first
  // element.
  ASSERT_EQ(outcome["fetches"].size(), 1u) << outcome.dump();
  const Json& request = outcome["fetches"][0];
  EXPECT_EQ(request["url"], "/api/v1/agent/web-session");
  EXPECT_EQ(request["args"], 2);
  // Comparing the whole object, not single keys, makes the test fail on an added body, header or
  // option too.
  EXPECT_EQ(request["init"],
            Json::parse(R"({"method":"POST","headers":{"Authorization":"Bearer token-1"}})"));
  EXPECT_EQ(outcome["storage"], Json({{kItem, "1"}}));
  EXPECT_EQ(outcome["escaped"], nullptr);
}

// Each token holds text that could break out of a script literal or be altered on the way into it.
// The trailing backslash in the second would escape a closing quote, for example, and the @TOKEN@
// and ${injected} forms would change if they were substituted again after insertion. The header is
// compared with the original bytes.
TEST(SessionBridge, TokenArrivesUnchangedWhateverItHolds) {
  const std::string tokens[] = {
      "it's \"quoted\"",
      "back\\slash\\",
      "line\nbreak\r\n\ttab",
      "\xE2\x80\xA8 line and paragraph separators \xE2\x80\xA9",
      "</script><script>alert(1)</script><!--",
      "@TOKEN@ ${injected} `tick` @ORIGIN@",
      "\x01\x1F control and \x7F",
      "한국어 토큰",
      "",
  };
  std::vector<std::pair<std::string, Scenario>> runs;
  for (const std::string& token : tokens) runs.emplace_back(bridge_for(token), Scenario{});
  Json outcomes = run_bridges(runs);
  // Outcomes come back in the order of the runs, so outcome i belongs to token i.
  for (std::size_t i = 0; i < std::size(tokens); ++i) {
    const Json& outcome = outcomes[i];
    ASSERT_EQ(outcome["fetches"].size(), 1u) << tokens[i] << " " << outcome.dump();
    EXPECT_EQ(outcome["fetches"][0]["init"]["headers"]["Authorization"], "Bearer " + tokens[i]);
    EXPECT_EQ(outcome["escaped"], nullptr) << tokens[i];
  }
}

TEST(SessionBridge, OnlyASuccessfulAnswerReloadsTheStartPage) {
  // The values sit on both sides of the upper limit: 299 must lead to a replace with "/", 300 must
  // not.
  const int statuses[] = {200, 204, 299, 300, 302, 401, 403, 500};
  std::vector<std::pair<std::string, Scenario>> runs;
  for (int status : statuses) {
    Scenario scenario;
    scenario.fetch = status;
    runs.emplace_back(bridge_for("t"), scenario);
  }
  Json outcomes = run_bridges(runs);
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    int status = statuses[i];
    const Json& outcome = outcomes[i];
    bool success = status >= 200 && status <= 299;
    EXPECT_EQ(outcome["replaced"], success ? Json::array({"/"}) : Json::array()) << status;
    // Whatever the answer, the item stays: this window does not try again.
    EXPECT_EQ(outcome["storage"], Json({{kItem, "1"}})) << status;
  }
}

TEST(SessionBridge, ANetworkFailureClearsTheItemForTheNextLoad) {
  Scenario scenario;
  // A string in place of a status makes the stubbed fetch fail without any answer, which is a
  // different path from a 500.
  scenario.fetch = "reject";
  Json outcome = run_bridge(bridge_for("t"), scenario);

  EXPECT_EQ(outcome["fetches"].size(), 1u);
  // An answered request leaves the item at "1"; here the storage has to end up empty, or the next
  // load in this window would count as bridged and send nothing.
  EXPECT_EQ(outcome["storage"], Json::object());
  EXPECT_EQ(outcome["replaced"], Json::array());
  // The failed fetch is a rejected promise, so the script has to handle it itself for this list to
  // stay empty.
  EXPECT_EQ(outcome["unhandled"], Json::array());
}

TEST(SessionBridge, StaysQuietOnOtherOriginsAndOnceBridged) {
  struct Case {
    const char* opened;
    const char* page_origin;
    Json storage;
  };
  // The first three rows each change one part of the origin: port, scheme, then host. The two rows
  // with a stored item keep the origin right, so that the item alone must hold the request back.
  const Case cases[] = {
      {kDashboard, "http://inkrider.localhost:8788", Json::object()},
      {kDashboard, "https://inkrider.localhost:8787", Json::object()},
      {kDashboard, "http://localhost:8787", Json::object()},
      {kDashboard, "null", Json::object()},
      {kDashboard, kDashboard, Json({{kItem, "1"}})},
      {kDashboard, kDashboard, Json({{kItem, "anything"}})},
      // An opaque origin matches no page, not even another opaque one.
      {"data:text/html,dashboard", "null", Json::object()},
  };
  std::vector<std::pair<std::string, Scenario>> runs;
  for (const auto& c : cases) {
    Scenario scenario;
    scenario.origin = c.page_origin;
    scenario.storage = c.storage;
    runs.emplace_back(bridge_for("t", c.opened), scenario);
  }
  // An empty item does not count as bridged.
  Scenario empty_item;
  empty_item.storage = {{kItem, ""}};
  // This run comes after those of the table, so the loop below does not reach it and back() picks
  // it out.
  runs.emplace_back(bridge_for("t"), empty_item);

  Json outcomes = run_bridges(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomes[i]["fetches"], Json::array())
        << cases[i].page_origin << " " << cases[i].storage.dump();
    // The storage must equal what the scenario began with: a script that stays quiet neither sets
    // the item nor removes it.
    EXPECT_EQ(outcomes[i]["storage"], cases[i].storage) << cases[i].page_origin;
  }
  EXPECT_EQ(outcomes.back()["fetches"].size(), 1u);
}

TEST(SessionBridge, SwallowsEveryException) {
  Scenario no_storage;
  no_storage.storage_throws = true;
  Scenario no_replace;
  no_replace.replace_throws = true;
  Json outcomes = run_bridges({{bridge_for("t"), no_storage}, {bridge_for("t"), no_replace}});

  EXPECT_EQ(outcomes[0]["escaped"], nullptr);
  // When storage cannot be used, the script must not post at all.
  EXPECT_EQ(outcomes[0]["fetches"], Json::array());
  EXPECT_EQ(outcomes[1]["escaped"], nullptr);
  EXPECT_EQ(outcomes[1]["fetches"].size(), 1u);
  // The replace follows the answer, after the script's first pass has ended. An exception there
  // would show up as an unhandled rejection, not as an escaped one, so both are checked.
  EXPECT_EQ(outcomes[1]["unhandled"], Json::array());
}

}  // namespace
}  // namespace kavelo::dashboard
