/*
 * Carries out window and shell calls by changing plain fields and adding to a log, so host logic
 * can be checked without a screen. Window operations pass through one gate, record(), which
 * refuses a destroyed window and otherwise logs the call before its state changes. Posted work
 * waits in a queue that run_impl drains once setup has succeeded, or that a test drains itself.
 * Windows and shell share one recursive mutex, so a thread already holding it can call back in.
 */
#include "support/fake_shell.h"

#include <charconv>
#include <cmath>

namespace kavelo::test {

namespace {

// Gives the shortest text that reads back as the same double, so 1040.0 is logged as "1040" and
// 0.5 as "0.5". to_chars writes no terminator, hence the explicit end.
std::string format_number(double value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

FakeWindow::FakeWindow(FakeShell& shell, shell::WindowSpec spec)
    : shell_(shell), spec_(std::move(spec)) {
  visible = spec_.visible;
  size = spec_.inner_size;
  // With any other kind of placement the position stays empty, and outer_position() fails until
  // one is set.
  if (auto* at = std::get_if<shell::LogicalPosition>(&spec_.placement)) position = *at;
}

// Fails before logging when the window is destroyed. Callers change their fields only on success,
// so a refused call leaves neither a log line nor a new state.
Status FakeWindow::record(const std::string& what) {
  std::lock_guard lock(shell_.mutex_);
  if (destroyed_) return fail("window destroyed");
  shell_.log.push_back(spec_.label + ": " + what);
  return {};
}

Status FakeWindow::show() {
  auto status = record("show");
  if (status) visible = true;
  return status;
}

Status FakeWindow::hide() {
  auto status = record("hide");
  if (status) visible = false, focused = false;
  return status;
}

Status FakeWindow::restore() {
  auto status = record("restore");
  if (status) minimized = false;
  return status;
}

Status FakeWindow::focus() {
  auto status = record("focus");
  if (status) focused = true;
  return status;
}

Status FakeWindow::set_inner_size(shell::LogicalSize to) {
  auto status =
      record("set_inner_size " + format_number(to.width) + "x" + format_number(to.height));
  if (status) size = to;
  return status;
}

Status FakeWindow::set_outer_position(shell::LogicalPosition to) {
  auto status = record("set_outer_position " + format_number(to.x) + "," + format_number(to.y));
  if (status) position = to;
  return status;
}

Result<shell::PhysicalSize> FakeWindow::inner_size() {
  if (destroyed_ || !size_readable) return fail("inner size unavailable");
  // Logical to physical: 1040 by 720 at scale 1.5 gives 1560 by 1080. llround takes halves away
  // from zero.
  return shell::PhysicalSize{std::llround(size.width * scale), std::llround(size.height * scale)};
}

Result<shell::PhysicalPosition> FakeWindow::outer_position() {
  if (destroyed_ || !position_readable || !position) return fail("position unavailable");
  return shell::PhysicalPosition{std::llround(position->x * scale),
                                 std::llround(position->y * scale)};
}

Result<double> FakeWindow::scale_factor() {
  if (destroyed_ || !scale_readable) return fail("scale factor unavailable");
  return scale;
}

FakeShell::FakeShell()
    : Shell(shell::ShellConfig{.program_name = "kavelo",
                               .application_id = "com.kavelo.app",
                               .page_scheme = "kavelo",
                               .page_origin = "kavelo://localhost",
                               .dialog_owner_label = "main"}) {}

// A failed setup returns 1 and leaves posted work unrun. The exit code is read after the queue is
// drained, so work that calls exit still decides the result.
int FakeShell::run_impl(std::function<Status()> setup) {
  log.push_back("shell: setup");
  auto status = setup();
  if (!status) return 1;
  run_posted();
  return exit_code.value_or(0);
}

Result<shell::WindowHandle> FakeShell::create_window_impl(const shell::WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (fail_create_window) return fail(*fail_create_window);
  auto window = std::make_shared<FakeWindow>(*this, spec);
  windows_.emplace(spec.label, window);
  log.push_back("shell: create_window " + spec.label + (spec.visible ? "" : " hidden"));
  return window;
}

std::shared_ptr<FakeWindow> FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Status FakeShell::open_link_impl(const std::string& url) {
  if (fail_open_link) return fail(*fail_open_link);
  std::lock_guard lock(mutex_);
  opened_links.emplace_back(url);
  return {};
}

void FakeShell::post_impl(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

// Each item is taken off the queue before it runs, and runs with the lock released so other
// threads can post meanwhile. Work posted by an item runs in this same call, after what was
// already queued.
void FakeShell::run_posted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
}

// Runs the work at once, ahead of anything still queued by post.
bool FakeShell::run_on_ui_and_wait_impl(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work();
  return true;
}

Status FakeShell::create_tray_impl(shell::TraySpec spec) {
  if (fail_tray) return fail(*fail_tray);
  log.push_back("shell: create_tray");
  tray = std::move(spec);
  return {};
}

void FakeShell::message_dialog_impl(const shell::MessageDialog& dialog,
                                    std::function<void()> done) {
  log.push_back("shell: message_dialog " + dialog.title);
  done();
}

void FakeShell::open_dialog_impl(const shell::FileDialog& dialog,
                                 std::function<void(std::vector<std::string>)> done) {
  log.push_back("shell: open_dialog " + dialog.title);
  done({});
}

void FakeShell::save_dialog_impl(const shell::FileDialog& dialog,
                                 std::function<void(std::optional<std::string>)> done) {
  log.push_back("shell: save_dialog " + dialog.title);
  done(std::nullopt);
}

// Only notes the code: queued work still runs, and a later call replaces an earlier code.
void FakeShell::exit_impl(int code) {
  std::lock_guard lock(mutex_);
  log.push_back("shell: exit " + std::to_string(code));
  exit_code = code;
}

void FakeShell::restart_impl() {
  std::lock_guard lock(mutex_);
  log.push_back("shell: restart");
  restarted = true;
}

void FakeShell::emit(std::string_view name, Json payload) {
  std::lock_guard lock(mutex_);
  emitted.emplace_back(std::string(name), std::move(payload));
}

// An unknown label answers kClose without asking the handler. The local shared pointer keeps the
// window alive past the erase, and handles held elsewhere then fail through destroyed_.
shell::CloseResponse FakeShell::request_close(std::string_view label) {
  auto target = window(label);
  if (!target) return shell::CloseResponse::kClose;
  auto response = close_requested(*target);
  if (response == shell::CloseResponse::kClose) {
    std::lock_guard lock(mutex_);
    target->destroyed_ = true;
    target->visible = false;
    windows_.erase(target->label());
    log.push_back(std::string(label) + ": destroyed");
  }
  return response;
}

}  // namespace kavelo::test
