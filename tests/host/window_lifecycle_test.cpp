/*
 * Tests how the host saves, restores, shows and closes its windows and how the tray drives them,
 * all against a fake shell. The fixture points the data home at a scratch folder, registers the
 * close handler and creates the main window. Each test then sets the fake window's state or sends
 * an event, and checks two traces: the ordered operations in the shell's log and the JSON state
 * files on disk.
 */
#include "host/window_lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/app_identity.h"
#include "host/startup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace kavelo::host {
namespace {

using test::FakeShell;
using Log = std::vector<std::string>;

// A shell with the main window created as configured, and a scratch data folder for the state
// files.
class WindowLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.set_close_request_handler(handle_close_request);
    // A fatal failure here makes gtest skip the test body, so the tests can use the main window
    // without checking for null.
    ASSERT_TRUE(shell.create_window(main_window_spec()));
  }

  // The label alone tells the files apart: "main" gives kavelo/main-window.json below the data
  // folder.
  std::filesystem::path state_file(const std::string& label) {
    return data.path() / "kavelo" / (label + "-window.json");
  }
  // The spec is a copy of the main window's with another label, so the close handler can tell the
  // two apart only by label. A failed ASSERT leaves this helper, not the calling test.
  void open_dashboard() {
    auto spec = main_window_spec();
    spec.label = "inkrider";
    spec.visible = true;
    ASSERT_TRUE(shell.create_window(spec));
  }
  // Only what happened after the set-up.
  Log operations() { return Log(shell.log.begin() + 1, shell.log.end()); }

  test::TempDir data;
  // Must stay declared after data, because its initializer reads the folder's path and members are
  // initialized in declaration order.
  test::ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
  FakeShell shell;
};

TEST_F(WindowLifecycle, ClosingMainSavesItsGeometryInLogicalUnitsAndHidesIt) {
  auto main = shell.window("main");
  main->visible = true;
  main->scale = 1.5;
  main->size = {1040, 720};  // 1560 x 1080 physical
  main->position = shell::LogicalPosition{-200, 40};

  EXPECT_EQ(shell.request_close("main"), shell::CloseResponse::kKeepOpen);

  // The saved size is 1040 x 720, not the physical 1560 x 1080, and a negative x is kept as it is.
  EXPECT_EQ(test::read_file(state_file("main")), R"({"h":720.0,"w":1040.0,"x":-200.0,"y":40.0})");
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->destroyed());
  EXPECT_EQ(operations(), Log{"main: hide"});
}

// Each part that can't be read has its own fallback. With the scale unreadable, the physical
// values are divided by 1 instead of 2, so 520 x 360 at 10,20 is saved as 1040 x 720 at 20,40. A
// missing position drops only x and y, while a missing size drops the whole file.
TEST_F(WindowLifecycle, CloseHandlerWritesWhatItCanRead) {
  struct Case {
    const char* name;
    bool scale_readable, size_readable, position_readable;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"everything readable", true, true, true, R"({"h":360.0,"w":520.0,"x":10.0,"y":20.0})"},
      {"no position", true, true, false, R"({"h":360.0,"w":520.0})"},
      {"no scale factor counts as 1", false, true, true,
       R"({"h":720.0,"w":1040.0,"x":20.0,"y":40.0})"},
      {"no size writes nothing", true, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this, the file from the case before would still be there when the last case expects
    // none.
    std::filesystem::remove(state_file("main"));
    auto main = shell.window("main");
    main->scale = 2;
    main->size = {520, 360};
    main->position = shell::LogicalPosition{10, 20};
    main->scale_readable = c.scale_readable;
    main->size_readable = c.size_readable;
    main->position_readable = c.position_readable;
    if (!c.scale_readable) main->scale = 2;  // the physical size is still 1040 x 720

    // The window stays open even when nothing could be saved.
    EXPECT_EQ(shell.request_close("main"), shell::CloseResponse::kKeepOpen) << c.name;
    if (c.file) {
      EXPECT_EQ(test::read_file(state_file("main")), *c.file) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(state_file("main"))) << c.name;
    }
  }
}

TEST_F(WindowLifecycle, ClosingAnotherWindowWritesItsOwnFileAndDestroysIt) {
  open_dashboard();
  shell.window("inkrider")->size = {1280, 860};

  EXPECT_EQ(shell.request_close("inkrider"), shell::CloseResponse::kClose);

  // No position was set on this window, so the file holds only the size.
  EXPECT_EQ(test::read_file(state_file("inkrider")), R"({"h":860.0,"w":1280.0})");
  EXPECT_FALSE(std::filesystem::exists(state_file("main")));
  EXPECT_EQ(shell.find_window("inkrider"), nullptr);
  EXPECT_NE(shell.find_window("main"), nullptr);
}

// Size is applied before position, and both before the window is shown. A position counts only
// with both x and y. A width of 399 rejects the whole file, including its complete position, and
// unusable content still ends in a plain show.
TEST_F(WindowLifecycle, MainWindowGetsItsSavedGeometryBeforeItIsShown) {
  struct Case {
    const char* file;  // nullptr: no file
    Log operations;
  };
  const Case cases[] = {
      {nullptr, {"main: show"}},
      {R"({"w":1200,"h":800,"x":-300,"y":50})",
       {"main: set_inner_size 1200x800", "main: set_outer_position -300,50", "main: show"}},
      {R"({"w":1040.5,"h":720,"x":10})", {"main: set_inner_size 1040.5x720", "main: show"}},
      {R"({"w":399,"h":800,"x":1,"y":2})", {"main: show"}},
      {"not json", {"main: show"}},
      {"[1040,720]", {"main: show"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(state_file("main"));
    if (c.file) test::write_file(state_file("main"), c.file);
    // Keeps the set-up entry that operations() skips and drops what the previous case logged.
    shell.log.resize(1);

    restore_and_show_main_window(shell);

    EXPECT_EQ(operations(), c.operations) << (c.file ? c.file : "no file");
    EXPECT_TRUE(shell.window("main")->visible);
  }
}

TEST_F(WindowLifecycle, RevealShowsRestoresAndFocusesInThatOrder) {
  auto main = shell.window("main");
  main->minimized = true;

  reveal_main_window(shell);

  // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
  // inside the braces.
  EXPECT_EQ(operations(), (Log{"main: show", "main: restore", "main: focus"}));
  EXPECT_TRUE(main->visible && !main->minimized && main->focused);
}

// Uses no fixture, since its set-up would create the main window. The log is read directly because
// operations() needs at least one entry.
TEST(WindowLifecycleWithoutMain, StepsThatNeedTheMainWindowDoNothingWithoutIt) {
  FakeShell shell;
  restore_and_show_main_window(shell);
  reveal_main_window(shell);
  handle_menu_event(shell, "show");
  EXPECT_TRUE(shell.log.empty());
}

TEST_F(WindowLifecycle, OnlyTheLeftButtonsReleaseOnTheIconRevealsTheMainWindow) {
  using Kind = shell::TrayEvent::Kind;
  using shell::ButtonState;
  using shell::MouseButton;
  // Each of these differs from the accepted event, a left click going up, in exactly one field.
  const shell::TrayEvent ignored[] = {
      {Kind::kClick, MouseButton::kLeft, ButtonState::kDown},
      {Kind::kClick, MouseButton::kRight, ButtonState::kUp},
      {Kind::kClick, MouseButton::kMiddle, ButtonState::kUp},
      {Kind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp},
      {Kind::kEnter, MouseButton::kLeft, ButtonState::kUp},
      {Kind::kMove, MouseButton::kLeft, ButtonState::kUp},
      {Kind::kLeave, MouseButton::kLeft, ButtonState::kUp},
  };
  for (const auto& event : ignored) handle_tray_event(shell, event);
  EXPECT_TRUE(operations().empty());

  handle_tray_event(shell, {Kind::kClick, MouseButton::kLeft, ButtonState::kUp});
  EXPECT_EQ(operations(), (Log{"main: show", "main: restore", "main: focus"}));
}

TEST_F(WindowLifecycle, TrayHasTheIconTooltipAndMenuAndItsHandlersAreWired) {
  ASSERT_TRUE(build_tray(shell));
  ASSERT_TRUE(shell.tray);
  const auto& tray = *shell.tray;
  EXPECT_EQ(tray.tooltip, "Lumadeck");
  // Fatal, because the lines below index both items.
  ASSERT_EQ(tray.menu.size(), 2u);
  EXPECT_EQ(tray.menu[0].id, "show");
  EXPECT_EQ(tray.menu[0].text, "열기");
  EXPECT_EQ(tray.menu[1].id, "quit");
  EXPECT_EQ(tray.menu[1].text, "종료");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_EQ(tray.activation_item, "show") << "where the icon only reports an activation";
  EXPECT_EQ(tray.icon.width, 32);
  EXPECT_EQ(tray.icon.height, 32);
  // Four bytes for each pixel, 4096 in all.
  EXPECT_EQ(tray.icon.pixels.size(), 32u * 32u * 4u);

  shell.log.resize(1);
  tray.on_menu("show");
  EXPECT_EQ(operations(), (Log{"main: show", "main: restore", "main: focus"}));
  tray.on_event(
      {shell::TrayEvent::Kind::kClick, shell::MouseButton::kLeft, shell::ButtonState::kUp});
  // The log isn't cut between the two calls: three operations from the menu and three from the
  // click.
  EXPECT_EQ(operations().size(), 6u);
}

TEST_F(WindowLifecycle, QuitEndsWithCodeZeroAndWritesNoStateOtherIdsAreIgnored) {
  // Ids are matched exactly, so a different case or a trailing space is enough to be ignored.
  for (const char* id : {"Quit", "", "show ", "QUIT", "hide"}) handle_menu_event(shell, id);
  EXPECT_TRUE(operations().empty());
  EXPECT_FALSE(shell.exit_code);

  handle_menu_event(shell, "quit");
  // An exit code that was never set doesn't compare equal to 0, so this also proves that the exit
  // was requested.
  EXPECT_EQ(shell.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(state_file("main")));
  EXPECT_FALSE(std::filesystem::exists(state_file("inkrider")));
}

TEST_F(WindowLifecycle, TrayThatCannotBeBuiltIsAnError) {
  // The shell's own error text must come back from build_tray unchanged.
  shell.fail_tray = "no tray here";
  auto status = build_tray(shell);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no tray here");
}

}  // namespace
}  // namespace kavelo::host
