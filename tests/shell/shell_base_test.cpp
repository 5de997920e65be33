// The checks every shell makes, seen through the test fake, which adds none of its own.
#include <gtest/gtest.h>

#include <thread>

#include "shell/shell.h"
#include "support/fake_shell.h"

namespace kavelo::shell {
namespace {

// The label doubles as the title, so one argument describes a whole window.
WindowSpec spec(const std::string& label) {
  return WindowSpec{.label = label, .title = label, .content = EmbeddedPage{"index.html"}};
}

TEST(ShellBase, RefusesASecondWindowUnderOneLabelFromAnyThread) {
  test::FakeShell shell;
  ASSERT_TRUE(shell.create_window(spec("main")));
  EXPECT_EQ(shell.create_window(spec("main")).error(),
            "a window with the label `main` already exists");
  // Starting from a different error makes the check below fail if the thread never assigned a
  // result. The join comes before the read, so the two threads do not race.
  Result<WindowHandle> from_task = fail("not run");
  std::thread([&] { from_task = shell.create_window(spec("main")); }).join();
  EXPECT_EQ(from_task.error(), "a window with the label `main` already exists");
  // One entry for three attempts: the refused ones never reached the fake's own window creation.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"shell: create_window main"}));
}

TEST(ShellBase, OpensOnlyLinksTheDefaultHandlerMayReceive) {
  test::FakeShell shell;
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "https://", "tel:"}) {
    EXPECT_EQ(shell.open_link(refused).error(),
              "shell.open: only http://, https://, mailto: and tel: links are opened")
        << refused;
  }
  EXPECT_TRUE(shell.open_link("tel:123"));
  EXPECT_EQ(shell.opened_links, (std::vector<std::string>{"tel:123"}));
}

TEST(ShellBase, PageMessagesWithoutABridgeAreAnsweredAtOnce) {
  test::FakeShell shell;
  std::string answer;
  shell.page_message({"main", "kavelo://localhost/index.html", "{}"},
                     [&](std::string text) { answer = std::move(text); });
  // Checked right after the call, so the answer must come before page_message returns. The message
  // "{}" carries no id, hence the null.
  EXPECT_EQ(answer, R"({"id":null,"error":"no page bridge"})");
}

TEST(ShellBase, OnlyBridgedPagesOnTheEmbeddedOriginReceiveEvents) {
  test::FakeShell shell;
  EXPECT_TRUE(shell.receives_events(true, "kavelo://localhost/index.html"));
  EXPECT_FALSE(shell.receives_events(false, "kavelo://localhost/index.html"));
  EXPECT_FALSE(shell.receives_events(true, "https://example.com/"));
  // This address begins with the origin's text, so a plain prefix comparison would wrongly accept
  // it.
  EXPECT_FALSE(shell.receives_events(true, "kavelo://localhost.example.com/"));
}

}  // namespace
}  // namespace kavelo::shell
