#pragma once
// What test builds (KAVELO_WEBDRIVER) add to the desktop shell so that WebDriver, the window
// tests and the benchmarks can drive it: WebDriver sessions, the test control channel, the start-up
// steps and the page-loaded lines on standard output. Release builds get the empty forms at the
// end of this file, so the program carries none of it; no other file of the shell names
// KAVELO_WEBDRIVER. Internal to src/shell, UI thread only unless stated otherwise.
#include <webkit2/webkit2.h>

#include <string>

namespace kavelo::shell {

class GtkShell;
class GtkWebWindow;

#ifdef KAVELO_WEBDRIVER

// The shell's side of WebDriver and of the test control channel. Made once the shell's web
// context exists; lives as long as the shell.
class ShellAutomation {
 public:
  // Allows WebDriver sessions on the shell's web context and, when KAVELO_TEST_CONTROL names a
  // file (a FIFO), reads control lines from it. automation_linux.cpp, test_control_linux.cpp.
  explicit ShellAutomation(GtkShell& shell);
  ShellAutomation(const ShellAutomation&) = delete;
  ShellAutomation& operator=(const ShellAutomation&) = delete;

  // Started by a WebDriver (WebKitWebDriver passes "--automation"): every window is built
  // controlled by automation, and the first session drives the main window itself.
  bool drives_windows() const { return started_by_webdriver_; }

 private:
  // A view for a new WebDriver session: the main window's for the first session of a launcher
  // started by WebDriver, a new window's otherwise.
  WebKitWebView* session_view();
  void start_test_control();
  void run_test_command(const std::string& line);

  GtkShell& shell_;
  bool started_by_webdriver_ = false;
  bool main_window_handed_ = false;
  int sessions_ = 0;
};

// Turns on what a test of the window wants of every view (the developer tools).
void prepare_view_for_tests(WebKitSettings* settings);
// A window's load moved on: the bridged window's steps for the start-up benchmark, and
// "page-loaded LABEL URL" once any page has loaded, for the tests that wait for one.
void report_load_changed(const GtkWebWindow& window, WebKitLoadEvent event);
// With KAVELO_STARTUP_STEPS set: "startup STEP SECONDS" (the monotonic clock) on standard output,
// for the start-up benchmark, which reads where the time to the loaded page goes. Any thread.
void report_startup_step(const char* step);

#else

class ShellAutomation {
 public:
  explicit ShellAutomation(GtkShell&) {}
  bool drives_windows() const { return false; }
};

inline void prepare_view_for_tests(WebKitSettings*) {}
inline void report_load_changed(const GtkWebWindow&, WebKitLoadEvent) {}
inline void report_startup_step(const char*) {}

#endif

}  // namespace kavelo::shell
