#pragma once
// A Shell without a toolkit, for host-logic tests. It keeps windows as plain records, writes every
// operation to one log in call order ("main: show", "main: set_inner_size 1040x720"), and lets a
// test raise close requests, tray and menu events, and page messages by hand. Everything runs on
// the calling thread: post() queues work until run_posted().
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace kavelo::test {

class FakeShell;

class FakeWindow final : public shell::Window {
 public:
  FakeWindow(FakeShell& shell, shell::WindowSpec spec);

  const std::string& label() const override { return spec_.label; }
  Status show() override;
  Status hide() override;
  Status restore() override;
  Status focus() override;
  Status set_inner_size(shell::LogicalSize size) override;
  Status set_outer_position(shell::LogicalPosition position) override;
  Result<shell::PhysicalSize> inner_size() override;
  Result<shell::PhysicalPosition> outer_position() override;
  Result<double> scale_factor() override;

  const shell::WindowSpec& spec() const { return spec_; }
  bool destroyed() const { return destroyed_; }

  // The window's state as a test sets it up or checks it. Sizes are logical.
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  shell::LogicalSize size;
  std::optional<shell::LogicalPosition> position;  // nullopt: not placed yet
  double scale = 1;
  bool scale_readable = true;
  bool size_readable = true;
  bool position_readable = true;

 private:
  friend class FakeShell;
  Status record(const std::string& what);

  FakeShell& shell_;
  shell::WindowSpec spec_;
  bool destroyed_ = false;
};

// Only the platform's part is fake: the checks every shell makes (duplicate labels, openable links,
// a missing page bridge) are the shell base's own.
class FakeShell final : public shell::Shell, public EventSink {
 public:
  FakeShell();

  void emit(std::string_view name, Json payload) override;

  // --- driving the fake ---
  // The user asks to close the window: runs the close-request handler and destroys the window
  // when the handler lets it close. Answers the handler's response.
  shell::CloseResponse request_close(std::string_view label);
  void run_posted();
  std::shared_ptr<FakeWindow> window(std::string_view label);

  // --- what happened ---
  std::vector<std::string> log;  // window and shell operations in call order
  std::vector<std::pair<std::string, Json>> emitted;
  std::vector<std::string> opened_links;
  std::optional<shell::TraySpec> tray;
  std::optional<int> exit_code;
  bool restarted = false;

  // --- failures to inject ---
  std::optional<std::string> fail_create_window;  // the toolkit's text
  std::optional<std::string> fail_tray;
  std::optional<std::string> fail_open_link;

 private:
  friend class FakeWindow;
  int run_impl(std::function<Status()> setup) override;
  Result<shell::WindowHandle> create_window_impl(const shell::WindowSpec& spec) override;
  shell::WindowHandle find_window_impl(std::string_view label) override { return window(label); }
  std::string bridge_transport_impl() const override { return "(text) => fakeTransport(text)"; }
  EventSink& events_impl() override { return *this; }
  Status open_link_impl(const std::string& url) override;
  void post_impl(std::function<void()> work) override;
  // Everything runs on the calling thread.
  bool run_on_ui_and_wait_impl(std::function<void()> work) override;
  Status create_tray_impl(shell::TraySpec spec) override;
  void message_dialog_impl(const shell::MessageDialog& dialog, std::function<void()> done) override;
  void open_dialog_impl(const shell::FileDialog& dialog,
                        std::function<void(std::vector<std::string>)> done) override;
  void save_dialog_impl(const shell::FileDialog& dialog,
                        std::function<void(std::optional<std::string>)> done) override;
  void exit_impl(int code) override;
  void restart_impl() override;

  std::recursive_mutex mutex_;  // emit() and find_window() may come from other threads
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace kavelo::test
