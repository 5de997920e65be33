#include "support/fake_shell.h"

#include <charconv>
#include <cmath>

namespace kavelo::test {

namespace {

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
  if (auto* at = std::get_if<shell::LogicalPosition>(&spec_.placement)) position = *at;
}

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

int FakeShell::run(std::function<Status()> setup) {
  log.push_back("shell: setup");
  auto status = setup();
  if (!status) return 1;
  run_posted();
  return exit_code.value_or(0);
}

Result<shell::WindowHandle> FakeShell::create_window(const shell::WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(spec.label)) return fail(shell::duplicate_label_text(spec.label));
  if (fail_create_window) return fail(*fail_create_window);
  auto window = std::make_shared<FakeWindow>(*this, spec);
  windows_.emplace(spec.label, window);
  log.push_back("shell: create_window " + spec.label + (spec.visible ? "" : " hidden"));
  return window;
}

shell::WindowHandle FakeShell::find_window(std::string_view label) {
  return window(label);
}

std::shared_ptr<FakeWindow> FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeShell::set_close_request_handler(shell::CloseRequestHandler handler) {
  close_handler_ = std::move(handler);
}

void FakeShell::set_page_bridge(shell::PageBridgeConfig config) {
  bridge = std::move(config);
}

Status FakeShell::open_link(std::string_view url) {
  if (!shell::is_openable_link(url)) return fail("refused to open " + std::string(url));
  if (fail_open_link) return fail(*fail_open_link);
  std::lock_guard lock(mutex_);
  opened_links.emplace_back(url);
  return {};
}

void FakeShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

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

Status FakeShell::create_tray(shell::TraySpec spec) {
  if (fail_tray) return fail(*fail_tray);
  log.push_back("shell: create_tray");
  tray = std::move(spec);
  return {};
}

void FakeShell::message_dialog(const shell::MessageDialog& dialog, std::function<void()> done) {
  log.push_back("shell: message_dialog " + dialog.title);
  done();
}

void FakeShell::open_dialog(const shell::FileDialog& dialog,
                            std::function<void(std::vector<std::string>)> done) {
  log.push_back("shell: open_dialog " + dialog.title);
  done({});
}

void FakeShell::save_dialog(const shell::FileDialog& dialog,
                            std::function<void(std::optional<std::string>)> done) {
  log.push_back("shell: save_dialog " + dialog.title);
  done(std::nullopt);
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  log.push_back("shell: exit " + std::to_string(code));
  exit_code = code;
}

void FakeShell::restart() {
  std::lock_guard lock(mutex_);
  log.push_back("shell: restart");
  restarted = true;
}

void FakeShell::emit(std::string_view name, Json payload) {
  std::lock_guard lock(mutex_);
  emitted.emplace_back(std::string(name), std::move(payload));
}

shell::CloseResponse FakeShell::request_close(std::string_view label) {
  auto target = window(label);
  if (!target) return shell::CloseResponse::close;
  auto response = close_handler_ ? close_handler_(*target) : shell::CloseResponse::close;
  if (response == shell::CloseResponse::close) {
    std::lock_guard lock(mutex_);
    target->destroyed_ = true;
    target->visible = false;
    windows_.erase(target->label());
    log.push_back(std::string(label) + ": destroyed");
  }
  return response;
}

}  // namespace kavelo::test
