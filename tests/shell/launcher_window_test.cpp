// The real launcher in a real window. Needs an X display (scripts/test-session provides Xvfb, a
// session bus and a scratch home) and a build with the test control channel.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "support/process.h"
#include "support/refservice.h"
#include "support/temp_dir.h"

namespace kavelo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test starts the launcher on data folders of its own, steers it by writing command lines
// into a named pipe, and reads its answers from its standard output. What the user would see is
// checked from outside, by asking X tools about the window and reading the files that the launcher
// and a recording link handler leave behind. Steps follow one another inside a test: the page must
// have loaded before scripts are sent, and the window's id is taken while it is visible, because
// later steps look up the hidden window by that id.
constexpr const char* kTitle = "카벨로";
constexpr const char* kPageUrl = "kavelo://localhost/index.html";

// Polls for things that happen in other processes, where no signal can be waited on. The first
// check runs at once, then one every 100 ms. The limit is tested only between checks, so a slow
// check can overrun it.
template <class Check>
bool eventually(Check check, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return check();
}

// Drops the exit code and error output. A tool that fails shows up only as missing text, which the
// callers treat as "not there yet" or as a mismatch.
std::string run(const std::vector<std::string>& argv) {
  return test::run_process(argv).out;
}

// Facts about a top-level X window, from xwininfo.
struct XWindow {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

// Picks the values out of the tool's text line by line. The result is empty when no absolute
// position was printed, as for an id that names no window, so callers can tell a hidden window (a
// value with viewable false) from one that is gone.
std::optional<XWindow> x_window(const std::string& id) {
  std::istringstream info(run({"xwininfo", "-id", id}));
  XWindow window;
  bool found = false;
  for (std::string line; std::getline(info, line);) {
    // Reads the number that follows the key: atoi skips the blanks and stops at the first other
    // character. Call it only for a key the line contains.
    auto value = [&](const char* key) {
      return std::atoi(line.substr(line.find(key) + std::strlen(key)).c_str());
    };
    // The word "Absolute" matters, as xwininfo also prints a relative upper-left position. This
    // line alone decides whether the window counts as found.
    if (line.find("Absolute upper-left X:") != std::string::npos) {
      window.x = value("Absolute upper-left X:");
      found = true;
    }
    if (line.find("Absolute upper-left Y:") != std::string::npos)
      window.y = value("Absolute upper-left Y:");
    if (line.find("Width:") != std::string::npos) window.width = value("Width:");
    if (line.find("Height:") != std::string::npos) window.height = value("Height:");
    // An unmapped window prints another state, so viewable keeps its false.
    if (line.find("Map State: IsViewable") != std::string::npos) window.viewable = true;
  }
  return found ? std::optional<XWindow>(window) : std::nullopt;
}

// The launcher's environment for a user whose data folders are under `home`.
test::RunOptions user_environment(const fs::path& home) {
  // Folders that exist already are left as they are, so this may be called again for a second
  // launcher on the same home, and after the recording browser was installed there.
  for (const char* folder : {"data", "config", "cache"}) fs::create_directories(home / folder);
  test::RunOptions options;
  options.env = {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()},
                 // The toolkit's own allocations outlive the quick exit on purpose.
                 {"ASAN_OPTIONS", "detect_leaks=0"},
                 {"MESA_SHADER_CACHE_DISABLE", "true"}};
  return options;
}

// One run of the launcher with its own data folders, driven through the control channel.
class Launcher {
 public:
  // The order matters: the pipe has to exist before the launcher is told its path, and the
  // watchdog needs the pid of the started process. The thread starts in the body, when the mutex,
  // the condition and the flag it uses have all been constructed.
  explicit Launcher(const fs::path& home) : home_(home) {
    const fs::path control = home / "control";
    // mkfifo refuses a path that exists, so a leftover from an earlier run in the same home has to
    // go first.
    fs::remove(control);
    ::mkfifo(control.c_str(), 0600);
    test::RunOptions options = user_environment(home);
    options.env["KAVELO_TEST_CONTROL"] = control.string();
    process_ = std::make_unique<test::BackgroundProcess>(
        std::vector<std::string>{KAVELO_LAUNCHER_PATH}, options);
    // Reading the launcher's output can block without limit. After 180 seconds the watchdog kills
    // the process, which ends that output and lets a stuck test fail. Setting finished_ wakes it
    // early, and then it sends no signal.
    watchdog_ = std::thread([this, pid = process_->pid()] {
      std::unique_lock lock(mutex_);
      if (!ended_.wait_for(lock, 180s, [this] { return finished_; })) ::kill(pid, SIGKILL);
    });
    // If the pipe never gets a reader within the 30 seconds, control_ stays -1 and the first
    // send() reports the failure.
    eventually([&] {
      // Opened without blocking, a pipe for writing fails until some process has it open for
      // reading, so success means the launcher is listening. A blocking open would hang if the
      // launcher died on the way.
      control_ = ::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return control_ >= 0;
    });
  }
  // Kills the launcher if it is still running, then releases the watchdog. The thread must be
  // joined before the members it uses are destroyed.
  ~Launcher() {
    if (control_ >= 0) ::close(control_);
    process_->stop(SIGKILL);
    {
      // The flag changes under the mutex, so the watchdog cannot miss the wake-up between testing
      // the flag and going to sleep.
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ended_.notify_all();
    watchdog_.join();
  }

  pid_t pid() const { return process_->pid(); }

  // Sends one command as one line, so the text must hold no line break of its own. A short or
  // refused write is a fatal failure, but it leaves only this function: the calling test goes on.
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads the launcher's output until a line starts with `prefix`; nothing when it ends first.
  std::optional<std::string> wait_for(std::string_view prefix) {
    // Lines that do not match are dropped for good, so waits have to be made in the order in which
    // the launcher prints.
    while (auto line = process_->read_line()) {
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  // Runs the body of an async function in the main window's page and answers its result.
  Json eval(const std::string& body) {
    // The command names the window, then gives the script. The wait below takes every line that
    // begins with "eval", so an answer of another form is reported at once and not waited past.
    send("eval main " + body);
    auto line = wait_for("eval");
    if (!line || !line->starts_with("eval ")) {
      ADD_FAILURE() << "eval failed: " << line.value_or("launcher ended") << " for " << body;
      return nullptr;
    }
    // Skips the five characters of "eval ". Text that is not valid JSON gives a discarded value
    // and no exception, and that value equals nothing a test expects.
    return Json::parse(line->substr(5), nullptr, false);
  }

  // Works only while the window is visible and answers an empty string after 30 seconds without
  // one. Take the id before closing the window.
  std::string window_id() {
    std::string id;
    eventually([&] {
      // GTK also makes small unmapped helper windows; the launcher's own is the visible one.
      id = run(
          {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid()), "--name", kTitle});
      // Keeps the first id if several are printed. Without a line break, find gives npos and the
      // whole text stays.
      id = id.substr(0, id.find('\n'));
      return !id.empty();
    });
    return id;
  }

  // Asks for the exit code without a kill signal, so the launcher must already have been told to
  // quit.
  int wait_exit() { return process_->stop(0); }

 private:
  fs::path home_;
  std::unique_ptr<test::BackgroundProcess> process_;
  // Write end of the control pipe, -1 until the launcher has opened the other end.
  int control_ = -1;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable ended_;
  // Guarded by mutex_; true tells the watchdog that the process needs no more watching.
  bool finished_ = false;
};

// A default handler for web and mail links that only writes down what it was given.
fs::path install_recording_browser(const fs::path& home) {
  const fs::path record = home / "opened.txt";
  const fs::path script = home / "record-link.sh";
  test::write_file(script, "#!/bin/sh\necho \"$1\" >> '" + record.string() + "'\n");
  // The desktop entry runs the script directly, so it needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  test::write_file(home / "data" / "applications" / "kavelo-test-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                       "x-scheme-handler/mailto;\n");
  test::write_file(home / "config" / "mimeapps.list",
                   "[Default Applications]\n"
                   "x-scheme-handler/http=kavelo-test-browser.desktop\n"
                   "x-scheme-handler/https=kavelo-test-browser.desktop\n"
                   "x-scheme-handler/mailto=kavelo-test-browser.desktop\n");
  return record;
}

// A missing file gives an empty set, so this can be polled before the first link is opened. The
// set drops order and repeats, since each link is written by a separate run of the script.
std::set<std::string> lines_of(const fs::path& file) {
  std::set<std::string> lines;
  std::istringstream in(fs::exists(file) ? test::read_file(file) : "");
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// How many pixels of the window's screenshot have the page's dark ground, and how many colours
// it shows at all.
std::pair<long, long> ground_pixels_and_colours(const std::string& window_id,
                                                const fs::path& file) {
  run({"import", "-window", window_id, file.string()});
  // The histogram has one line per colour, with the pixel count in front. A window filled with the
  // ground alone would give one line starting with 748800 (1040 x 720), so the result would be
  // {748800, 1}.
  std::istringstream histogram(
      run({"convert", file.string(), "-format", "%c", "histogram:info:-"}));
  long ground = 0;
  long colours = 0;
  for (std::string line; std::getline(histogram, line);) {
    ++colours;
    // atol stops at the colon behind the count. If either tool fails there are no lines and both
    // numbers stay 0, which the polling caller takes as "not drawn yet".
    if (line.find("#0B1120") != std::string::npos) ground = std::atol(line.c_str());
  }
  return {ground, colours};
}

class LauncherWindow : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KAVELO_LAUNCHER_HAS_CONTROL
    // A skip in SetUp also keeps the test body from running.
    GTEST_SKIP() << "the launcher was built without its test control channel";
#endif
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run in scripts/test-session)";
  }
  // A new fixture is made for each test, so no saved geometry or opened link carries over. The
  // Launcher is a local of the test body and is gone before this folder is.
  test::TempDir home;
};

// The blocks share one launcher and build on each other: the listeners set up for the events are
// used again after the window was closed, and the state file written by closing is removed before
// quitting.
TEST_F(LauncherWindow, LivesInItsWindowAndTrayFromStartToQuit) {
  const fs::path state_file = home.path() / "data" / "kavelo" / "main-window.json";
  const fs::path opened = install_recording_browser(home.path());
  Launcher launcher(home.path());
  ASSERT_TRUE(launcher.wait_for(std::string("page-loaded main ") + kPageUrl));

  const std::string id = launcher.window_id();
  ASSERT_FALSE(id.empty()) << "no window titled " << kTitle;
  {
    SCOPED_TRACE("shown at the configured size with the page drawn");
    auto window = x_window(id);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->viewable);
    EXPECT_EQ(window->width, 1040);
    EXPECT_EQ(window->height, 720);
    long ground = 0;
    long colours = 0;
    // The page can report itself loaded before it is painted, so the screenshot is repeated. More
    // than 20 colours rules out a window that shows just the flat ground.
    EXPECT_TRUE(eventually([&] {
      std::tie(ground, colours) = ground_pixels_and_colours(id, home.path() / "window.png");
      return ground > 10000 && colours > 20;
    })) << ground
        << " pixels of the page ground, " << colours << " colours";
  }
  {
    SCOPED_TRACE("the page bridge");
    EXPECT_EQ(launcher.eval("return await window.kavelo.version();"), "0.1.25");
    EXPECT_EQ(launcher.eval("return await window.kavelo.invoke('installed_versions', "
                            "{id: 'never-installed'});"),
              Json::array());
    // The catch turns the rejected promise into the script's result, so the error text itself can
    // be compared.
    EXPECT_EQ(launcher.eval("return await window.kavelo.invoke('Load_Token').catch((e) => e);"),
              "Command Load_Token not found");
    EXPECT_EQ(launcher.eval("return await window.kavelo.invoke('window.create', {})"
                            ".catch((e) => e);"),
              "Command window.create not allowed by ACL");
  }
  {
    SCOPED_TRACE("events: every one, in order, also when they flood in");
    ASSERT_EQ(
        launcher.eval("window.seen = []; await window.kavelo.listen('x-test', "
                      "(e) => window.seen.push(e.payload)); window.count = 0; "
                      "window.disorder = 0; await window.kavelo.listen('module-log', (e) => "
                      "{ if (e.payload.id !== 'flood') return; if (Number(e.payload.line) "
                      "!== window.count) window.disorder++; window.count++; }); return true;"),
        true);
    for (int n = 1; n <= 3; ++n) launcher.send("emit x-test " + std::to_string(n));
    launcher.send("flood 20000");
    ASSERT_TRUE(launcher.wait_for("flood-sent 20000"));
    Json progress;
    // "flood-sent" tells that the launcher has sent everything, not that the page has handled it,
    // so the page's count is polled.
    EXPECT_TRUE(eventually([&] {
      progress = launcher.eval("return [window.seen, window.count, window.disorder];");
      // The array test comes first because a failed eval answers null.
      return progress.is_array() && progress[1] == 20000;
    })) << progress.dump();
    EXPECT_EQ(progress, Json::parse("[[1,2,3],20000,0]"));
  }
  {
    SCOPED_TRACE("the content policy arrives with the page; the page stays on its origin");
    // The violation events arrive after the frame and the fetch were refused, hence the half
    // second before the list is returned. The fetch sits in a try block so that its rejection does
    // not end the script.
    const Json violations = launcher.eval(
        "const seen = []; document.addEventListener('securitypolicyviolation', "
        "(e) => seen.push(e.violatedDirective)); const frame = document.createElement('iframe'); "
        "frame.src = 'https://example.com/'; document.body.appendChild(frame); "
        "try { await fetch('http://example.com/'); } catch (e) {} "
        "await new Promise((r) => setTimeout(r, 500)); frame.remove(); return seen;");
    ASSERT_TRUE(violations.is_array()) << violations.dump();
    std::set<std::string> directives(violations.begin(), violations.end());
    EXPECT_TRUE(directives.contains("frame-src")) << violations.dump();
    EXPECT_TRUE(directives.contains("connect-src")) << violations.dump();

    launcher.eval("location.href = 'http://127.0.0.1:9/elsewhere'; return true;");
    // That something does not happen cannot be polled for, so the navigation gets a second to take
    // effect before the address is read.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(launcher.eval("return location.href;"), kPageUrl);
  }
  {
    SCOPED_TRACE("links go to the default handler; the page never navigates away");
    // The page's link interception takes web and mail links meant for a new window (their click
    // is cancelled). A link for the same window is left to the browser engine, whose navigation
    // away from the page is refused and handed to the default handler instead.
    const Json cancelled = launcher.eval(
        "const cancelled = []; const note = (e) => cancelled.push(e.defaultPrevented); "
        "window.addEventListener('click', note); "
        "for (const [href, target] of [['https://example.com/blank', '_blank'], "
        "['https://example.com/same-window', ''], ['mailto:someone@example.com', '_blank'], "
        "['ftp://example.com/file', '_blank'], ['javascript:void(0)', '_blank']]) { "
        "const a = document.createElement('a'); a.href = href; a.target = target; "
        "a.append(document.createElement('span')); document.body.appendChild(a); "
        "a.firstChild.click(); a.remove(); } "
        "window.removeEventListener('click', note); return cancelled;");
    // In the order of the links: the web and mail links for a new window are cancelled; the
    // same-window, ftp and javascript links are not.
    EXPECT_EQ(cancelled, Json::parse("[true,false,true,false,false]"));
    const std::set<std::string> expected{"https://example.com/blank",
                                         "https://example.com/same-window",
                                         "mailto:someone@example.com"};
    EXPECT_TRUE(eventually([&] { return lines_of(opened) == expected; }, 15s));
    // After the three expected links have arrived, a further second gives an unwanted fourth the
    // time to show.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lines_of(opened), expected);
    EXPECT_EQ(launcher.eval("return location.href;"), kPageUrl);
  }
  {
    SCOPED_TRACE("closing hides the window, saves its geometry and keeps the page running");
    launcher.send("close main");
    // The window must still exist and only be unmapped; an empty answer from x_window() does not
    // pass.
    EXPECT_TRUE(eventually([&] {
      auto window = x_window(id);
      return window && !window->viewable;
    }));
    EXPECT_TRUE(eventually([&] { return fs::exists(state_file); }));
    EXPECT_EQ(test::read_file(state_file), R"({"h":720.0,"w":1040.0,"x":0.0,"y":0.0})");
    launcher.send("emit x-test 4");
    // The page had seen three events before the close. A length of 4 shows that the same page kept
    // its script state, as a reloaded one would have lost the list.
    EXPECT_TRUE(eventually([&] { return launcher.eval("return window.seen.length;") == 4; }));
  }
  {
    SCOPED_TRACE("the tray icon's activation brings the window back");
    launcher.send("activate");
    EXPECT_TRUE(eventually([&] {
      auto window = x_window(id);
      return window && window->viewable;
    }));
  }
  {
    SCOPED_TRACE("the tray's quit ends the launcher with 0 and writes no state");
    // Closing the window wrote this file earlier. With it removed, a file found after the exit can
    // only come from quitting.
    fs::remove(state_file);
    launcher.send("menu quit");
    EXPECT_EQ(launcher.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(state_file));
  }
}

// The dashboard window shows remote pages: a page there opens the default handler only through a
// navigation the user started, never by sending the shell a message.
TEST_F(LauncherWindow, DashboardOpensLinksOnlyFromTheUsersNavigations) {
  const fs::path opened = install_recording_browser(home.path());
  test::RefService service;
  Launcher launcher(home.path());
  ASSERT_TRUE(launcher.wait_for(std::string("page-loaded main ") + kPageUrl));
  const std::string dashboard = service.url("/");
  EXPECT_EQ(launcher.eval("await window.kavelo.invoke('open_dashboard', {url: '" + dashboard +
                          "', token: 'not-a-token'}); return true;"),
            true);
  ASSERT_TRUE(launcher.wait_for("page-loaded inkrider " + dashboard));

  // Returns the raw answer line, prefix included, and unlike Launcher::eval neither parses it nor
  // fails on an error. That is why the expectation below contains the word eval.
  auto eval_in_dashboard = [&](const std::string& body) {
    launcher.send("eval inkrider " + body);
    auto line = launcher.wait_for("eval");
    return line.value_or("launcher ended");
  };
  EXPECT_EQ(eval_in_dashboard("return typeof (window.webkit && window.webkit.messageHandlers && "
                              "window.webkit.messageHandlers.kaveloOpenLink);"),
            "eval \"undefined\"");
  // A click (scripts run by the shell count as the user's) on a link for a new window.
  eval_in_dashboard(
      "const a = document.createElement('a'); a.href = 'https://example.com/clicked'; "
      "a.target = '_blank'; document.body.appendChild(a); a.click(); return true;");
  const std::set<std::string> expected{"https://example.com/clicked"};
  EXPECT_TRUE(eventually([&] { return lines_of(opened) == expected; }, 15s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(lines_of(opened), expected);
}

// One launcher per user: a second start brings the running launcher's window back and ends with
// 0 without a window of its own, while `kavelo --version` still answers beside it.
TEST_F(LauncherWindow, ASecondStartRevealsTheRunningLauncherAndEnds) {
  Launcher launcher(home.path());
  ASSERT_TRUE(launcher.wait_for("page-loaded main"));
  const std::string id = launcher.window_id();
  ASSERT_FALSE(id.empty());
  // The window is hidden first, so that its return can only be the work of the second start.
  launcher.send("close main");
  ASSERT_TRUE(eventually([&] {
    auto window = x_window(id);
    return window && !window->viewable;
  }));

  EXPECT_EQ(run({KAVELO_LAUNCHER_PATH, "--version"}), "kavelo 0.1.25\n");
  // timeout ends a second launcher that keeps running after 60 seconds and then exits with 124, so
  // the check fails and the test does not hang. Both launchers get the same home.
  const test::RunResult second =
      test::run_process({"timeout", "60", KAVELO_LAUNCHER_PATH}, user_environment(home.path()));
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(eventually([&] {
    auto window = x_window(id);
    return window && window->viewable;
  }));
  // Searches by title without a process id, so a window opened by the second launcher would add
  // another line.
  EXPECT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", kTitle}), id + "\n");
  launcher.send("menu quit");
  EXPECT_EQ(launcher.wait_exit(), 0);
}

TEST_F(LauncherWindow, ComesBackWhereItWasLeft) {
  // The state has to be in place before the launcher starts. All four values differ from the
  // geometry seen without a saved state (1040 x 720 at 0, 0), so each check can fail by itself.
  test::write_file(home.path() / "data" / "kavelo" / "main-window.json",
                   R"({"w":900,"h":600,"x":50,"y":60})");
  Launcher launcher(home.path());
  ASSERT_TRUE(launcher.wait_for("page-loaded main"));
  auto window = x_window(launcher.window_id());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->viewable);
  EXPECT_EQ(window->width, 900);
  EXPECT_EQ(window->height, 600);
  EXPECT_EQ(window->x, 50);
  EXPECT_EQ(window->y, 60);
  launcher.send("menu quit");
  EXPECT_EQ(launcher.wait_exit(), 0);
}

}  // namespace
}  // namespace kavelo
