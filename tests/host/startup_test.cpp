/*
 * Runs run_launcher against a fake shell and checks what startup does and in which order. The
 * fixture's update starter and later-starts callback write into the shell's own log, so one
 * comparison covers the order across all of them. Fatal errors are collected apart from that log.
 * A table of failures then checks the exit code, the reported text and how far startup got.
 */
#include "host/startup.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace kavelo::host {
namespace {

using test::FakeShell;
using Log = std::vector<std::string>;

// Members are built in the order they are declared: the folder before the variable that points to
// it, and the shell and the tasks before the services that refer to them.
class Startup : public ::testing::Test {
 protected:
  int run() {
    return run_launcher(
        shell, services, start_update,
        [this](std::string_view text) { fatal_errors.emplace_back(text); },
        [this] { shell.log.push_back("later starts: answered"); });
  }

  test::TempDir data;
  test::ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
  FakeShell shell;
  TaskRuntime tasks;
  HostServices services{.events = shell, .tasks = tasks, .open_dashboard = nullptr};
  UpdateStarter start_update = [this] {
    shell.log.push_back("update: started");
    return true;
  };
  Log fatal_errors;
};

TEST_F(Startup, MainWindowIsCreatedHiddenThenSetupShowsItStartsTheUpdateAndBuildsTheTray) {
  // Must be written before run(), which reads it during setup; it is the source of the 900x600 in
  // the log below.
  test::write_file(data.path() / "kavelo" / "main-window.json", R"({"w":900,"h":600})");

  EXPECT_EQ(run(), 0);

  // The window gets its stored size while still hidden, so it does not appear at one size and jump
  // to another. Later starts are answered last, when there is a window to reveal.
  EXPECT_EQ(shell.log,
            (Log{"shell: create_window main hidden", "shell: setup", "main: set_inner_size 900x600",
                 "main: show", "update: started", "shell: create_tray", "later starts: answered"}));
  EXPECT_TRUE(fatal_errors.empty());
  // The host's handlers are in place: closing the main window hides it.
  EXPECT_EQ(shell.request_close("main"), shell::CloseResponse::kKeepOpen);
  EXPECT_TRUE(shell.page_bridge());
}

TEST_F(Startup, MainWindowAsConfigured) {
  // These are the values before any stored size is applied. The window starts hidden because setup
  // is what shows it.
  const auto spec = main_window_spec();
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.title, "카벨로");
  EXPECT_EQ(std::get<shell::EmbeddedPage>(spec.content).path, "index.html");
  EXPECT_EQ(spec.inner_size.width, 1040);
  EXPECT_EQ(spec.inner_size.height, 720);
  ASSERT_TRUE(spec.min_inner_size);
  EXPECT_EQ(spec.min_inner_size->width, 760);
  EXPECT_EQ(spec.min_inner_size->height, 520);
  EXPECT_TRUE(std::holds_alternative<shell::DefaultPlacement>(spec.placement));
  EXPECT_FALSE(spec.visible);
  EXPECT_TRUE(spec.page_bridge);
}

TEST(StartupFailure, FailuresThatEndTheProcess) {
  // An empty failure means that step succeeds.
  struct Case {
    const char* name;
    bool update_thread_starts;
    std::optional<std::string> window_failure, tray_failure;
    Log fatal_errors;
    bool setup_ran;
  };
  const Case cases[] = {
      {"the update thread cannot be started", false, {}, {}, {"failed to spawn thread"}, true},
      {"the tray cannot be built",
       true,
       {},
       "tray: no icon",
       {"Failed to setup app: error encountered during setup hook: tray: no icon"},
       true},
      {"the main window cannot be created: nothing is set up or shown",
       true,
       "no display",
       {},
       {"error while running the launcher: no display"},
       false},
  };
  // Every case gets its own shell, so a log or a failure setting cannot carry over to the next.
  for (const auto& c : cases) {
    FakeShell shell;
    shell.fail_create_window = c.window_failure;
    shell.fail_tray = c.tray_failure;
    TaskRuntime tasks;
    HostServices services{.events = shell, .tasks = tasks, .open_dashboard = nullptr};
    Log fatal_errors;

    bool answering = false;

    const int code = run_launcher(
        shell, services, [&] { return c.update_thread_starts; },
        [&](std::string_view text) { fatal_errors.emplace_back(text); }, [&] { answering = true; });

    EXPECT_EQ(fatal_errors, c.fatal_errors) << c.name;
    // A failed update thread reports its error but is not a failure of the run: the fatal callback
    // here only records the text, so the launcher goes on, returns 0 and answers later starts.
    EXPECT_EQ(code != 0, c.tray_failure || c.window_failure) << c.name;
    // Whether setup ran is read from the log, which stays empty when the main window could not be
    // created.
    EXPECT_EQ(!shell.log.empty(), c.setup_ran) << c.name;
    // A launcher that did not start answers no later start.
    EXPECT_EQ(answering, !c.tray_failure && !c.window_failure) << c.name;
  }
}

}  // namespace
}  // namespace kavelo::host
