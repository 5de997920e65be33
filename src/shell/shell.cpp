#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

namespace kavelo::shell {

namespace {

constexpr std::string_view kStopped = "the window shell has stopped";

}  // namespace

Shell::Shell(ShellConfig config)
    : config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {}

Result<WindowHandle> Shell::create_window(const WindowSpec& spec) {
  // The check and the creation happen in one turn of the UI thread, so two callers cannot both
  // find a label free.
  auto created = call_on_ui<Result<WindowHandle>>([&]() -> Result<WindowHandle> {
    if (find_window_impl(spec.label)) return fail(duplicate_label_text(spec.label));
    return create_window_impl(spec);
  });
  // An empty optional means the work did not run; a taken label or a toolkit failure arrives in
  // the inner Result.
  if (!created) return fail(std::string(kStopped));
  return *created;
}

WindowHandle Shell::find_window(std::string_view label) {
  // nullptr covers both no such window and work that did not run.
  return call_on_ui<WindowHandle>([&] { return find_window_impl(label); }).value_or(nullptr);
}

void Shell::set_close_request_handler(CloseRequestHandler handler) {
  // The bool is a dummy, since call_on_ui() needs a value to put in its optional.
  call_on_ui<bool>([&] {
    close_handler_ = std::move(handler);
    return true;
  });
}

void Shell::set_page_bridge(PageBridgeConfig config) {
  call_on_ui<bool>([&] {
    bridge_ = std::move(config);
    return true;
  });
}

Status Shell::open_link(std::string_view url) {
  if (!is_openable_link(url)) {
    return fail("shell.open: only http://, https://, mailto: and tel: links are opened");
  }
  // Runs on the caller's thread, with no hop to the UI thread here.
  return open_link_impl(std::string(url));
}

Status Shell::create_tray(TraySpec spec) {
  auto made = call_on_ui<Status>([&] { return create_tray_impl(std::move(spec)); });
  if (!made) return fail(std::string(kStopped));
  return *made;
}

bool Shell::run_on_ui_and_wait_impl(std::function<void()> work) {
  // The posted work is the promise's only owner: work the loop drops (it has ended, or ends
  // before running it) breaks the promise, and the caller gets its answer instead of waiting.
  std::promise<void> promise;
  auto finished = promise.get_future();
  post([done = std::make_shared<std::promise<void>>(std::move(promise)), work = std::move(work)] {
    work();
    done->set_value();
  });
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the loop ended and dropped the work
  }
}

const PageBridgeConfig* Shell::page_bridge() const {
  KAVELO_UI_THREAD_ONLY(*this);
  // Points into bridge_, so a later set_page_bridge() changes what the caller sees.
  return bridge_ ? &*bridge_ : nullptr;
}

CloseResponse Shell::close_requested(Window& window) {
  KAVELO_UI_THREAD_ONLY(*this);
  return close_handler_ ? close_handler_(window) : CloseResponse::kClose;
}

void Shell::page_message(const PageMessage& message, PageReply reply) {
  KAVELO_UI_THREAD_ONLY(*this);
  // The message body is not parsed here, so the error carries a null id.
  if (!bridge_ || !bridge_->on_message) return reply(R"({"id":null,"error":"no page bridge"})");
  bridge_->on_message(message, std::move(reply));
}

bool Shell::receives_events(bool bridged, std::string_view page_url) const {
  return bridged && is_on_origin(page_url, config_.page_origin);
}

bool Shell::allow_navigation(const NavigationRequest& request) {
  KAVELO_UI_THREAD_ONLY(*this);
  switch (navigation_verdict(request, config_.page_origin)) {
    case NavigationVerdict::kProceed:
      return true;
    case NavigationVerdict::kOpenWithDefault:
      // open_link refuses what is not an openable link.
      (void)open_link(request.target);
      return false;
    case NavigationVerdict::kRefuse:
      return false;
  }
  return false;
}

void check_ui_thread(const Shell& shell, const char* member) {
  if (shell.on_ui_thread()) return;
  std::fprintf(stderr, "%s is UI thread only, but was called on another thread\n", member);
  std::abort();
}

}  // namespace kavelo::shell
