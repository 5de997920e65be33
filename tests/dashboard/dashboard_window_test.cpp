// The dashboard window's rules, through the fake shell: bring an open window forward, else open
// one from the stored state with the session bridge.
#include "dashboard/dashboard_window.h"

#include <gtest/gtest.h>

#include <variant>

#include "dashboard/session_bridge.h"
#include "host/window_state.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace kavelo::dashboard {
namespace {

using test::FakeShell;

constexpr char kUrl[] = "http://inkrider.localhost:8787";
constexpr char kToken[] = "token-1";

// Points the data folder at a temporary directory for each test, so stored window states neither
// come from the user's own folder nor end up there.
class DashboardWindowTest : public ::testing::Test {
 protected:
  // The window-state store reads from a private data folder.
  void store(const std::string& record) {
    // Asks the code under test for the path, so the record lands where open_dashboard will look.
    // This works only while data_home_ is in place.
    auto path = host::window_state_path(kWindowLabel);
    ASSERT_TRUE(path);
    test::write_file(*path, record);
  }

  // The order matters: data_home_ takes its value from data_, so data_ must be constructed first,
  // and it is destroyed after data_home_.
  test::TempDir data_;
  test::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
  FakeShell shell_;
};

TEST_F(DashboardWindowTest, OpensTheParsedUrlWithTheBridgeForTheTopFrameOnly) {
  // Scheme and host are in mixed case and the path is missing; the window must get the parsed
  // form, in lower case and with the final slash.
  ASSERT_TRUE(open_dashboard(shell_, "HTTP://Inkrider.LOCALHOST:8787", kToken));

  auto window = shell_.window(kWindowLabel);
  ASSERT_TRUE(window);
  const shell::WindowSpec& spec = window->spec();
  EXPECT_EQ(spec.title, "카벨로");
  auto* content = std::get_if<shell::ExternalUrl>(&spec.content);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->url, "http://inkrider.localhost:8787/");
  ASSERT_TRUE(spec.min_inner_size);
  EXPECT_EQ(spec.min_inner_size->width, 960);
  EXPECT_EQ(spec.min_inner_size->height, 600);
  EXPECT_TRUE(spec.visible);
  // The shell's own page bridge stays off for this external page, and the session bridge is the
  // only script added.
  EXPECT_FALSE(spec.page_bridge);
  // The expected script is composed from the plain spelling of the address, so both spellings must
  // lead to the same bridge.
  EXPECT_EQ(spec.init_scripts,
            std::vector<std::string>{compose_session_bridge(kToken, *url::parse(kUrl))});
}

// One stored record and the window that must result from it.
struct PlacementCase {
  const char* stored;  // nullptr: no file
  double width, height;
  std::optional<shell::LogicalPosition> position;  // nullopt: centred
};

TEST_F(DashboardWindowTest, TakesSizeAndPositionFromTheStoreWhenItPassesItsChecks) {
  // Without a usable record the window is 1280 by 860 and centred. A record lacking y keeps its
  // size but loses its position. A width of 350 discards the whole record, position included,
  // while 500 by 450 is accepted and raised to the minimum of 960 by 600. Negative and zero
  // coordinates are valid positions.
  const PlacementCase cases[] = {
      {nullptr, 1280, 860, std::nullopt},
      {R"({"h":700.0,"w":1000.0,"x":50.0,"y":60.0})", 1000, 700, shell::LogicalPosition{50, 60}},
      {R"({"h":700,"w":1000,"x":50})", 1000, 700, std::nullopt},
      {R"({"h":700,"w":350,"x":50,"y":60})", 1280, 860, std::nullopt},
      {R"({"h":450,"w":500,"x":-20.5,"y":0})", 960, 600, shell::LogicalPosition{-20.5, 0}},
      {"not json", 1280, 860, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "no stored state");
    // All cases share one data folder, so the record of the case before has to go, above all for a
    // case that stores none.
    std::filesystem::remove_all(data_.path() / "kavelo");
    if (c.stored) store(c.stored);
    // A new shell for each case: with a window already open, open_dashboard would only bring it
    // forward and ignore the record.
    FakeShell shell;

    ASSERT_TRUE(open_dashboard(shell, kUrl, kToken));

    const shell::WindowSpec& spec = shell.window(kWindowLabel)->spec();
    EXPECT_EQ(spec.inner_size.width, c.width);
    EXPECT_EQ(spec.inner_size.height, c.height);
    if (c.position) {
      auto* at = std::get_if<shell::LogicalPosition>(&spec.placement);
      ASSERT_TRUE(at);
      EXPECT_EQ(at->x, c.position->x);
      EXPECT_EQ(at->y, c.position->y);
    } else {
      // Checks the alternative itself, since a centred window has no coordinates to compare.
      EXPECT_TRUE(std::holds_alternative<shell::Centered>(spec.placement));
    }
  }
}

TEST_F(DashboardWindowTest, AnOpenWindowIsOnlyBroughtForwardWhateverTheArguments) {
  ASSERT_TRUE(open_dashboard(shell_, kUrl, kToken));
  auto window = shell_.window(kWindowLabel);
  // Hidden and minimized, so that each of the three steps has something to change.
  window->visible = false;
  window->minimized = true;
  // Drops what the first call logged, leaving only the second call's steps.
  shell_.log.clear();

  // Neither argument is looked at: a text that would not parse still succeeds.
  EXPECT_TRUE(open_dashboard(shell_, "not a url", "another-token"));

  // The order is part of the check: the window is shown and restored before it gets the focus.
  EXPECT_EQ(shell_.log,
            (std::vector<std::string>{"inkrider: show", "inkrider: restore", "inkrider: focus"}));
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
  // Page and bridge still belong to the first call; the second token is not put into the open
  // window.
  EXPECT_EQ(std::get<shell::ExternalUrl>(window->spec().content).url,
            "http://inkrider.localhost:8787/");
  EXPECT_EQ(window->spec().init_scripts.front(), compose_session_bridge(kToken, *url::parse(kUrl)));
}

TEST_F(DashboardWindowTest, AnUnparsableUrlOpensNoWindow) {
  // The parser's reason is passed on with "url: " before it, so the texts are compared whole.
  const std::pair<const char*, const char*> cases[] = {
      {"inkrider.localhost", "url: relative URL without a base"},
      {"", "url: relative URL without a base"},
      {"http://inkrider.localhost:99999/", "url: invalid port number"},
      {"https://[::1/", "url: invalid IPv6 address"},
  };
  for (const auto& [bad, message] : cases) {
    auto opened = open_dashboard(shell_, bad, kToken);
    ASSERT_FALSE(opened) << bad;
    EXPECT_EQ(opened.error(), message);
  }
  // An empty log shows that the address is checked before the shell is asked for anything.
  EXPECT_TRUE(shell_.log.empty());
  EXPECT_FALSE(shell_.window(kWindowLabel));
}

// The bridge sends the token to the window's origin, so it must not be one reached in the clear.
TEST_F(DashboardWindowTest, TheTokenGoesOverPlainHttpOnlyToThisMachine) {
  const std::pair<const char*, const char*> refused[] = {
      {"http://dash.example:8787",
       "url: refused http://dash.example:8787/: plain http only to a loopback host"},
      {"http://0.0.0.0:8787/",
       "url: refused http://0.0.0.0:8787/: plain http only to a loopback host"},
      {"http://localhost.example/",
       "url: refused http://localhost.example/: plain http only to a loopback host"},
      {"ftp://127.0.0.1/", "url: refused ftp://127.0.0.1/: only http and https are used"},
      {"data:text/html,x", "url: refused data:text/html,x: only http and https are used"},
  };
  for (const auto& [url, message] : refused) {
    auto opened = open_dashboard(shell_, url, kToken);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error(), message);
  }
  EXPECT_TRUE(shell_.log.empty());
  EXPECT_FALSE(shell_.window(kWindowLabel));

  // With https any host will do. Plain http is accepted for the IPv4 and IPv6 loopback addresses,
  // for localhost in any case, and for names ending in .localhost.
  for (const char* url : {"https://dash.example/", "http://127.0.0.1:8787", "http://[::1]:8787/",
                          "http://LOCALHOST:1/", "http://inkrider.localhost:8787"}) {
    // Needed for each address, because a window left open by the one before would make the call
    // succeed without looking at the address.
    FakeShell shell;
    EXPECT_TRUE(open_dashboard(shell, url, kToken)) << url;
    EXPECT_TRUE(shell.window(kWindowLabel)) << url;
  }
}

TEST_F(DashboardWindowTest, AFailedCreationNamesTheShellsReason) {
  // What the later of two overlapping calls meets: the first one's window took the label.
  shell_.fail_create_window = shell::duplicate_label_text(kWindowLabel);

  // No window is open in this shell, so the call gets as far as creating one and meets the failure
  // set above.
  auto opened = open_dashboard(shell_, kUrl, kToken);

  ASSERT_FALSE(opened);
  // The prefix "window: " tells a failed creation from a refused address, whose text begins with
  // "url: ".
  EXPECT_EQ(opened.error(), "window: a window with the label `inkrider` already exists");
}

}  // namespace
}  // namespace kavelo::dashboard
