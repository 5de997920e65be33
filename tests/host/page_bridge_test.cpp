/*
 * Sends JSON calls to the host's message handler as a page would and compares the replies, then
 * runs the generated page script in Node against a scripted transport to check the page's half of
 * the protocol. In the fixture, call builds a request, send dumps it and waits for the answer, and
 * ok or error builds the reply to compare with. The fake shell serves both as window system and as
 * event sink, so tests read what it recorded once the reply has come.
 */
#include "host/page_bridge.h"

#include <gtest/gtest.h>

#include <future>

#include "core/json_text.h"
#include "support/fake_shell.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kavelo::host {
namespace {

// With the label "main" this makes an accepted sender. Tests of refusal change the label or the
// address and leave the other as it is.
constexpr const char* kPage = "kavelo://localhost/index.html";

// Members are built in the order they are declared and destroyed in reverse. The order matters
// here because later ones take the path, address or reference of earlier ones.
class PageBridge : public ::testing::Test {
 protected:
  // Sends one message as the page would and answers the parsed reply.
  Json send(const Json& call, const std::string& label = "main", const std::string& url = kPage) {
    return send_text(call.dump(), label, url);
  }
  // Takes raw text, so that a test can also send bodies that are not calls or not even JSON.
  Json send_text(const std::string& body, const std::string& label = "main",
                 const std::string& url = kPage) {
    // The callback shares ownership of the promise, so the promise outlives a set_value that is
    // still returning on another thread while get has already handed over the text here. A second
    // reply to the same message would make set_value throw.
    auto answered = std::make_shared<std::promise<std::string>>();
    auto reply = answered->get_future();
    handle_page_message(
        {label, url, body}, [answered](std::string text) { answered->set_value(std::move(text)); },
        shell, services);
    // Some commands answer from a task instead of inside handle_page_message, so the reply has to
    // be awaited. One that takes longer than ten seconds counts as a failure.
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return Json::parse(reply.get());
  }
  // The default id 7 is the same in error and ok, so a test that leaves the ids out still checks
  // that the reply carries the id of its call.
  static Json call(const std::string& name, Json args = Json::object(), int id = 7) {
    return Json{{"id", id}, {"cmd", name}, {"args", std::move(args)}};
  }
  // The id is a Json and not an int because a message that is no valid call is answered with a
  // null id.
  static Json error(const std::string& text, Json id = 7) {
    return Json{{"id", std::move(id)}, {"error", text}};
  }
  // A command without a result still gets the ok key, as in {"id":7,"ok":null}. That key is what
  // marks success.
  static Json ok(Json value, int id = 7) { return Json{{"id", id}, {"ok", std::move(value)}}; }

  test::TempDir home;
  // Points the data folder at the scratch directory, so commands that look there do not touch the
  // user's own data. It needs home to exist first.
  test::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  test::FakeShell shell;
  TaskRuntime tasks;
  // Addresses given to open_dashboard, in call order. The second half of each pair stays empty
  // because the callback ignores its second argument.
  std::vector<std::pair<std::string, std::string>> dashboards;
  HostServices services{.events = shell,
                        .tasks = tasks,
                        .open_dashboard = [this](const std::string& url, const std::string&) {
                          dashboards.emplace_back(url, "");
                          // Opening fails on purpose: a test can then follow an error from the
                          // task back to the page without a real window.
                          return Status(fail("window: no display"));
                        }};
};

// The error text tells the outcomes apart. An unknown plain name is "not found", a dotted name off
// the allow-list is "not allowed by ACL", and path.join passes the list but has no operation
// behind it, so it is "not found" too. Case counts, so Load_Token is unknown.
TEST_F(PageBridge, NamesAreRoutedToCommandsBuiltinsOrRefused) {
  struct Case {
    Json call;
    Json reply;
  };
  // In the is_installed row the "id" stands inside args and is the command's own argument. The
  // reply still carries 7, the id of the call, and names the one key that is missing.
  const Case cases[] = {
      {call("Load_Token"), error("Command Load_Token not found")},
      {call("no_such_command"), error("Command no_such_command not found")},
      {call("is_installed", {{"id", "a"}}),
       error("command is_installed missing required key version")},
      {call("app.version"), ok("0.1.25")},
      {call("app.identifier"), ok("com.kavelo.app")},
      {call("event.listen", {{"event", "module-log"}}), ok(nullptr)},
      {call("event.unlisten", {{"event", "module-log"}}), ok(nullptr)},
      {call("event.listen", {{"event", "bad name!"}}), error("invalid event name `bad name!`")},
      {call("event.listen"), error("command event.listen missing required key event")},
      // Outside the allow-list: refused before anything runs.
      {call("window.create"), error("Command window.create not allowed by ACL")},
      {call("window.set_size"), error("Command window.set_size not allowed by ACL")},
      {call("process.exit"), error("Command process.exit not allowed by ACL")},
      {call("updater.check"), error("Command updater.check not allowed by ACL")},
      // On the allow-list, but not an operation this launcher has.
      {call("path.join"), error("Command path.join not found")},
      // The id comes back unchanged.
      {call("app.version", Json::object(), 4096), ok("0.1.25", 4096)},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.call), c.reply) << c.call.dump();
}

TEST_F(PageBridge, OnlyTheEmbeddedPageInTheMainWindowMayCall) {
  struct Case {
    const char* label;
    const char* url;
  };
  const Case refused[] = {
      {"main", "https://evil.example/index.html"},
      {"main", "kavelo://localhost.evil.example/index.html"},
      {"main", "kavelo://localhost:8080/index.html"},
      {"main", "http://localhost/index.html"},
      {"main", ""},
      {"inkrider", kPage},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(send(call("app.version"), c.label, c.url),
              error("Command app.version not allowed by ACL"))
        << c.label << " " << c.url;
    // A plain command is tried besides the dotted one, since the sender must be judged before
    // either kind of name is looked up.
    EXPECT_EQ(send(call("load_token"), c.label, c.url),
              error("Command load_token not allowed by ACL"))
        << c.label << " " << c.url;
  }
  // Neither the path nor a query or fragment counts in judging the sender, and the slash after the
  // host may be absent.
  EXPECT_EQ(send(call("app.version"), "main", "kavelo://localhost"), ok("0.1.25"));
  EXPECT_EQ(send(call("app.version"), "main", "kavelo://localhost/?x#y"), ok("0.1.25"));
}

// The bodies lack, in turn, any text, JSON, an object, an id, a numeric id and a textual cmd. The
// last one has a usable id of 1 and is still answered with null.
TEST_F(PageBridge, MessagesThatAreNotCallsGetAnErrorWithoutAnId) {
  for (const char* body : {"", "not json", "[]", R"({"cmd":"app.version"})",
                           R"({"id":"1","cmd":"app.version"})", R"({"id":1,"cmd":5})"}) {
    EXPECT_EQ(send_text(body), error("invalid bridge message", nullptr)) << body;
  }
}

TEST_F(PageBridge, AsynchronousCommandsAnswerWhenTheirTaskEnds) {
  EXPECT_EQ(send(call("open_dashboard", {{"url", "https://x.example/"}, {"token", "t"}})),
            error("window: no display"));
  // The reply carries the callback's own error, so the callback has finished and the list can be
  // read without a lock. The assertion guards the index below.
  ASSERT_EQ(dashboards.size(), 1u);
  EXPECT_EQ(dashboards[0].first, "https://x.example/");
}

TEST_F(PageBridge, ShellOpenPassesOnlyLinksTheDefaultHandlerMayReceive) {
  EXPECT_EQ(send(call("shell.open", {{"path", "https://example.com/a"}})), ok(nullptr));
  EXPECT_EQ(send(call("shell.open", {{"path", "mailto:someone@example.com"}})), ok(nullptr));
  // Only the absence of ok is checked, which leaves the wording of the refusal free to change.
  EXPECT_FALSE(send(call("shell.open", {{"path", "file:///etc/passwd"}})).contains("ok"));
  EXPECT_FALSE(send(call("shell.open", {{"path", "javascript:alert(1)"}})).contains("ok"));
  EXPECT_EQ(send(call("shell.open")), error("command shell.open missing required key path"));
  // Comparing the whole list also proves that the refused links and the call without a path never
  // reached the shell.
  EXPECT_EQ(shell.opened_links,
            (std::vector<std::string>{"https://example.com/a", "mailto:someone@example.com"}));
}

TEST_F(PageBridge, PageEmitsReachTheEventSinkAndDialogsAnswerWhenClosed) {
  EXPECT_EQ(send(call("event.emit", {{"event", "ping"}, {"payload", {{"n", 1}}}})), ok(nullptr));
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].first, "ping");
  // The extra parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ(shell.emitted[0].second, (Json{{"n", 1}}));

  // An acknowledged message and a cancelled picker give the same reply, a null under ok, so
  // cancelling is not an error for the page.
  EXPECT_EQ(send(call("dialog.message", {{"message", "hi"}})), ok(nullptr));
  EXPECT_EQ(send(call("dialog.open", {{"title", "Pick"}})), ok(nullptr));  // cancelled
  EXPECT_EQ(send(call("dialog.save", {{"title", "Save"}})), ok(nullptr));  // cancelled
  EXPECT_EQ(send(call("dialog.open", {{"multiple", "yes"}})),
            error("invalid args `multiple` for command `dialog.open`: invalid type: string "
                  "\"yes\", expected a boolean"));
  // Permission goes by the full name: message, open and save being allowed does not open the rest
  // of the dialog group.
  EXPECT_EQ(send(call("dialog.confirm", {{"message", "sure?"}})),
            error("Command dialog.confirm not allowed by ACL"));
}

TEST(PageBridgeText, ValuesPlacedInScriptsStayStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {R"(quote " and \ backslash)", R"("quote \" and \\ backslash")"},
      {"</script><script>alert(1)</script>", R"("</script><script>alert(1)</script>")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"sep\u2028para\u2029end", R"("sep\u2028para\u2029end")"},
      {"한글", R"("한글")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(js_string_literal(text), literal) << text;
}

TEST(PageBridgeText, OpenableLinks) {
  for (const char* url : {"https://a", "http://x.example/", "mailto:a@b", "tel:123", "https://_x"})
    EXPECT_TRUE(shell::is_openable_link(url)) << url;
  for (const char* url :
       {"", "https://", "https:///x", "http://-x", "mailto:", "tel:+1", "HTTPS://a.example",
        "ftp://a", "javascript:alert(1)", "file:///etc", " https://a", "kavelo://localhost/"})
    EXPECT_FALSE(shell::is_openable_link(url)) << url;
}

// The page side of the protocol, run in Node with a transport that answers like the host.
TEST(PageBridgeScript, CallsListenersAndRepliesBehaveAsThePageExpects) {
  // The script under test sits between a transport and a scenario. Node has no window, so the
  // global object takes its place. The transport notes each cmd in sent and picks its answer by
  // name: "lost" rejects, "slow" answers after 20 ms, and unlisted names get null. The delivery
  // function is source text, so it is embedded as a string literal and compiled with new Function.
  const std::string harness = R"JS(
globalThis.window = globalThis;
const sent = [];
const DELIVERY = )JS" + js_string_literal(kEventDeliveryFunction) +
                              R"JS(;
const transport = (text) => {
  const call = JSON.parse(text);
  sent.push(call.cmd);
  if (call.cmd === "load_token") return Promise.resolve(JSON.stringify({id: call.id, ok: "tok"}));
  if (call.cmd === "boom") return Promise.resolve(JSON.stringify({id: call.id, error: "boom: no"}));
  if (call.cmd === "lost") return Promise.reject(new Error("page is gone"));
  if (call.cmd === "app.version") return Promise.resolve(JSON.stringify({id: call.id, ok: "0.1.25"}));
  if (call.cmd === "slow") return new Promise((r) => setTimeout(() => r(JSON.stringify({id: call.id, ok: 2})), 20));
  if (call.cmd === "fast") return Promise.resolve(JSON.stringify({id: call.id, ok: 1}));
  return Promise.resolve(JSON.stringify({id: call.id, ok: null}));
};
)JS" + page_bridge_script("transport") +
                              R"JS(
(async () => {
  const out = {};
  out.token = await window.kavelo.invoke("load_token");
  out.error = await window.kavelo.invoke("boom", {a: 1}).then(() => "resolved", (e) => e);
  out.lost = await window.kavelo.invoke("lost").then(() => "resolved", (e) => e);
  out.version = await window.kavelo.version();
  const [slow, fast] = await Promise.all([window.kavelo.invoke("slow"), window.kavelo.invoke("fast")]);
  out.outOfOrder = [slow, fast];
  const seen = [];
  const unlistenA = await window.kavelo.listen("module-log", (e) => seen.push("a:" + e.payload.line));
  await window.kavelo.listen("module-log", (e) => { seen.push("b:" + e.payload.line); throw new Error("x"); });
  await window.kavelo.listen("update-none", (e) => seen.push(e.event + ":" + JSON.stringify(e.payload)));
  const batch = [];
  for (let i = 0; i < 3; i++) batch.push({event: "module-log", payload: {line: String(i)}});
  batch.push({event: "update-none", payload: null});
  batch.push({event: "not-listened", payload: 1});
  console.error = () => {};
  const deliver = new Function("events", DELIVERY);
  const spent = deliver(JSON.stringify(batch));
  out.spentIsTime = typeof spent === "number" && spent >= 0;
  unlistenA();
  unlistenA();
  deliver(JSON.stringify([{event: "module-log", payload: {line: "3"}}]));
  await new Promise((resolve) => setTimeout(resolve, 0));
  out.seen = seen;
  out.sent = sent;
  window.kavelo = null;
  out.frozen = typeof window.kavelo.invoke;
  process.stdout.write(JSON.stringify(out));
})();
)JS";
  test::TempDir dir;
  test::write_file(dir / "bridge.js", harness);
  auto result = test::run_process({"node", (dir / "bridge.js").string()});
  // Stops before parsing when Node failed, and shows what it wrote to its error stream.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Json out = Json::parse(result.out);
  EXPECT_EQ(out["token"], "tok");
  // The page gets the bare error text. An Error object would have turned into {} when the results
  // were written as JSON.
  EXPECT_EQ(out["error"], "boom: no");
  // The transport rejects with an Error here, yet invoke passes on only its message, so callers
  // handle one kind of failure.
  EXPECT_EQ(out["lost"], "page is gone");
  EXPECT_EQ(out["version"], "0.1.25");
  // "fast" is answered first, but replies are matched by id, so slow still gets 2 and fast gets 1.
  // Matching by arrival would give [1,2].
  EXPECT_EQ(out["outOfOrder"], Json::parse("[2,1]"));
  EXPECT_EQ(out["seen"],
            Json::parse(R"(["a:0","b:0","a:1","b:1","a:2","b:2","update-none:null","b:3"])"));
  // Each listen call tells the host, even the second one for module-log. Calling unlistenA twice
  // sends a single event.unlisten.
  EXPECT_EQ(out["sent"], Json::parse(R"(["load_token","boom","lost","app.version","slow","fast",
      "event.listen","event.listen","event.listen","event.unlisten"])"));
  // The scenario assigned null to window.kavelo before this was read, and the assignment must have
  // no effect.
  EXPECT_EQ(out["frozen"], "function");
  EXPECT_EQ(out["spentIsTime"], true);
}

}  // namespace
}  // namespace kavelo::host
