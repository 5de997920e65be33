#pragma once
// How a backend's window carries out Window's operations under the thread contract of shell.h,
// and how a shell hands events to its windows' pages. For the backends: `W` is their window
// class, with alive(), bridged(), current_url(), events_behind(), deliver_events() and
// weak_from_this().
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/event_relay.h"
#include "shell/shell.h"

namespace kavelo::shell {

inline constexpr std::string_view kWindowGone = "the window is gone";

// Runs `work` at once on the UI thread, else queues it there (the loop's own requests: exit,
// restart).
inline void on_ui_or_posted(Shell& shell, std::function<void()> work) {
  if (shell.on_ui_thread()) return work();
  shell.post(std::move(work));
}

// An operation that answers nothing: at once on the UI thread while the window lives, else
// queued to it (and skipped if the window is gone by then).
template <class W>
Status operate_window(Shell& shell, W& window, std::function<void(W&)> operation) {
  if (shell.on_ui_thread()) {
    if (!window.alive()) return fail(std::string(kWindowGone));
    operation(window);
    return {};
  }
  shell.post([weak = window.weak_from_this(), operation = std::move(operation)] {
    if (auto self = weak.lock(); self && self->alive()) operation(*self);
  });
  return {};
}

// An operation that answers something: carried out on the UI thread while the caller waits.
template <class T, class W>
Result<T> read_window(Shell& shell, W& window, std::function<Result<T>(W&)> reader) {
  auto self = window.shared_from_this();
  auto value = shell.call_on_ui<Result<T>>([self, &reader]() -> Result<T> {
    if (!self->alive()) return fail(std::string(kWindowGone));
    return reader(*self);
  });
  if (!value) return fail("the window shell has stopped");
  return *value;
}

// A batch of events for every page that receives them (Shell::receives_events). UI thread.
template <class W>
void deliver_to_pages(const Shell& shell,
                      const std::map<std::string, std::shared_ptr<W>, std::less<>>& windows,
                      const std::vector<std::string>& events) {
  for (const auto& [label, window] : windows) {
    if (window->alive() && shell.receives_events(window->bridged(), window->current_url())) {
      window->deliver_events(events);
    }
  }
}

// Room for events: the backlog limit less what the furthest-behind page still has waiting.
template <class W>
std::size_t room_for_events(const std::map<std::string, std::shared_ptr<W>, std::less<>>& windows) {
  std::size_t behind = 0;
  for (const auto& [label, window] : windows) {
    if (window->alive()) behind = std::max(behind, window->events_behind());
  }
  return behind >= EventRelay::kBacklogLimit ? 0 : EventRelay::kBacklogLimit - behind;
}

}  // namespace kavelo::shell
