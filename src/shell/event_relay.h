#pragma once
// Carries host events to bridged pages without ever making the sender wait for the UI.
//
// EventRelay is the shell's EventSink: emit() serializes the event on the sender's thread, queues
// it under a short lock and makes sure one flush is scheduled on the UI thread. The flush hands
// everything queued so far to the pages in one go, so a sender that emits thousands of events a
// second costs one UI-thread turn per batch, not one per event. One queue keeps the order in
// which events were queued, so one sender's events stay in order.
//
// PageOutbox is one page's side: at most one delivery (one script evaluation) in flight; events
// that arrive meanwhile wait and go out together as the next batch. A slow page therefore gets
// fewer, larger batches instead of a growing backlog of evaluations, and its own input events
// still get their turn between batches.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"

namespace kavelo::shell {

class EventRelay final : public EventSink {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Runs on the UI thread with events as {"event":...,"payload":...} texts, in order.
  using Flush = std::function<void(std::vector<std::string> events)>;

  EventRelay(Post post_to_ui, Flush flush);

  void emit(std::string_view name, Json payload) override;

 private:
  void flush();

  Post post_to_ui_;
  Flush flush_;
  std::mutex mutex_;
  std::vector<std::string> queued_;
  bool flush_scheduled_ = false;
};

class PageOutbox {
 public:
  // A batch grows to about this many bytes; what is left waits for the next one.
  explicit PageOutbox(std::size_t max_batch_bytes = 1 << 20) : max_batch_bytes_(max_batch_bytes) {}

  void add(std::string event_text);
  // The next batch as a JSON array text, when none is in flight and events wait; it is then in
  // flight until delivered().
  std::optional<std::string> next_batch();
  void delivered() { in_flight_ = false; }
  // The page went away or changed: what waits is dropped.
  void clear() { waiting_.clear(); }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  std::size_t max_batch_bytes_;
  std::deque<std::string> waiting_;
  bool in_flight_ = false;
};

}  // namespace kavelo::shell
