#pragma once
// Carries host events to bridged pages without ever making the sender wait for the UI.
//
// EventRelay is the shell's EventSink: the event is laid out as text on the sender's thread
// (TextEventSink), queued under a short lock and makes sure one flush is scheduled on the UI
// thread. The flush hands everything queued so far to the pages in one go, so a sender that emits
// thousands of events a second costs one UI-thread turn per batch, not one per event. One queue
// keeps the order in which events were queued, so one sender's events stay in order.
//
// PageOutbox is one page's side: at most one delivery (one script evaluation) in flight; events
// that arrive meanwhile wait and go out together as the next batch. A slow page therefore gets
// fewer, larger batches instead of a growing backlog of evaluations, and its own input events
// still get their turn between batches.
#include <chrono>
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

class EventRelay final : public TextEventSink {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Runs on the UI thread with events as {"event":...,"payload":...} texts, in order.
  using Flush = std::function<void(std::vector<std::string> events)>;

  EventRelay(Post post_to_ui, Flush flush);

 private:
  void deliver(std::string event_text) override;
  void flush();

  Post post_to_ui_;
  Flush flush_;
  std::mutex mutex_;
  std::vector<std::string> queued_;
  bool flush_scheduled_ = false;
};

class PageOutbox {
 public:
  // The page handles a batch in one go, so the time it takes bounds how long a click waits
  // behind it. Batches therefore adapt: one that took longer than kSlowBatch halves the size
  // limit, a full one handled within kQuickBatch doubles it, between kMinBatchBytes and
  // kMaxBatchBytes.
  static constexpr std::size_t kMinBatchBytes = 4 * 1024;
  static constexpr std::size_t kMaxBatchBytes = 1024 * 1024;
  static constexpr std::chrono::milliseconds kSlowBatch{20};
  static constexpr std::chrono::milliseconds kQuickBatch{8};

  explicit PageOutbox(std::size_t first_batch_bytes = 64 * 1024)
      : max_batch_bytes_(first_batch_bytes) {}

  void add(std::string event_text);
  // The next batch as a JSON array text, when none is in flight and events wait; it is then in
  // flight until delivered(). A batch always carries at least one event.
  std::optional<std::string> next_batch();
  // The batch in flight has been handled by the page, in `took`.
  void delivered(std::chrono::microseconds took);
  // The page went away or changed: what waits is dropped.
  void clear() { waiting_.clear(); }
  std::size_t max_batch_bytes() const { return max_batch_bytes_; }

 private:
  std::size_t max_batch_bytes_;
  std::deque<std::string> waiting_;
  bool in_flight_ = false;
  bool last_batch_full_ = false;
};

}  // namespace kavelo::shell
