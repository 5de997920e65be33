#pragma once
// Carries host events to bridged pages, under the contract of EventSink (core/event_sink.h): the
// UI thread never waits for the pages; other senders wait only while the pages are far behind.
//
// EventRelay is the shell's EventSink: the event is laid out as text on the sender's thread
// (TextEventSink), queued under a short lock and makes sure one flush is scheduled on the UI
// thread. The flush hands everything queued so far to the pages in one go, so a sender that emits
// thousands of events a second costs one UI-thread turn per batch, not one per event. One queue
// keeps the order in which events were queued, so one sender's events stay in order.
//
// Memory is bounded the way a terminal bounds it: a flush hands over only as much as the pages
// have room for (Room), and once the queue holds the backlog limit, a sender off the UI thread
// waits until the pages catch up. A worker's output reader then stops reading, the
// worker's pipe fills and the worker waits; no event is dropped or reordered. The UI thread never
// waits (it is the one that drains the queue). Once the UI loop has ended (close(), or the relay's
// end), waiting senders are let go and later events are dropped: nobody can see them any more,
// and a worker held back by a full page must not keep the launcher from ending.
//
// A queued entry is one event's text or a run of them (one read of a worker's output) joined by
// commas: the pages' batches are JSON arrays, so a run goes into one as it stands.
//
// PageOutbox is one page's side: at most two deliveries (script evaluations) in flight, so the
// page finds the next batch waiting when it has handled one (no idle round trip between batches),
// and a click waits behind at most two batches. Events that arrive meanwhile wait and go out
// together as the next batch. A slow page therefore gets fewer, larger batches instead of a growing
// backlog of evaluations, and its own input events still get their turn between batches.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/event_sink.h"

namespace kavelo::shell {

class EventRelay final : public TextEventSink {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Runs on the UI thread with events as {"event":...,"payload":...} texts, in order.
  using Flush = std::function<void(std::vector<std::string> events)>;
  // Runs on the UI thread: how many bytes of events the pages can take now.
  using Room = std::function<std::size_t()>;

  static constexpr std::size_t kBacklogLimit = 4 * 1024 * 1024;

  // The relay belongs to the thread that makes it, which is taken as the UI thread.
  EventRelay(Post post_to_ui, Flush flush, Room room = unlimited_room(),
             std::size_t backlog_limit = kBacklogLimit);

  ~EventRelay() override;
  EventRelay(const EventRelay&) = delete;
  EventRelay& operator=(const EventRelay&) = delete;

  // The UI loop has ended: held-back senders go on and what is sent from now on is dropped.
  void close();

  // On the UI thread, when a page has handled events or dropped its backlog: events held back
  // for want of room go out.
  void room_freed();

  // Bytes of events queued and not yet handed to the pages.
  std::size_t queued_bytes() const;

  static Room unlimited_room() {
    return [] { return static_cast<std::size_t>(-1); };
  }

 private:
  void deliver(std::string event_text) override;
  void deliver_run(std::string_view name,
                   const std::vector<std::string_view>& payloads_json) override;
  void enqueue(std::string entry);
  void flush();
  // With the lock held: schedules a flush unless one is pending; answers whether to post it.
  bool claim_flush();

  Post post_to_ui_;
  Flush flush_;
  Room room_;
  const std::size_t backlog_limit_;
  const std::thread::id ui_thread_;
  mutable std::mutex mutex_;
  std::condition_variable drained_;
  std::condition_variable left_;
  std::deque<std::string> queued_;
  std::size_t queued_bytes_ = 0;
  bool flush_scheduled_ = false;
  bool closed_ = false;
  int senders_waiting_ = 0;
};

class PageOutbox {
 public:
  // The page handles a batch in one go, so the time it takes bounds how long a click waits
  // behind it. Batches therefore adapt to the time the page spent on them: one that took longer
  // than kSlowBatch halves the size limit, a full one handled within kQuickBatch doubles it,
  // between kMinBatchBytes and kMaxBatchBytes. The page is slowest while its script warms up, so
  // the upper bound stays small enough that a batch then still leaves room for a click (with
  // 1 MiB, clicks in the first seconds of a flood waited up to 190 ms; with 128 KiB, under 70 ms,
  // at the same rate of lines).
  static constexpr std::size_t kMinBatchBytes = 4 * 1024;
  static constexpr std::size_t kMaxBatchBytes = 128 * 1024;
  static constexpr std::chrono::milliseconds kSlowBatch{12};
  static constexpr std::chrono::milliseconds kQuickBatch{5};
  static constexpr std::size_t kMaxInFlight = 2;

  explicit PageOutbox(std::size_t first_batch_bytes = 64 * 1024)
      : max_batch_bytes_(first_batch_bytes) {}

  void add(std::string event_text);
  // The next batch as a JSON array text, when fewer than kMaxInFlight are in flight and events
  // wait; it is then in flight until delivered(). A batch always carries at least one entry.
  std::optional<std::string> next_batch();
  // The oldest batch in flight has been handled by the page, in `took`.
  void delivered(std::chrono::microseconds took);
  // The page went away or changed: what waits is dropped.
  void clear() {
    waiting_.clear();
    waiting_bytes_ = 0;
  }
  // A new document replaced the page, where no answer comes for batches sent to the old one (a
  // posted message, unlike a script evaluation, reports nothing when its document is gone): what
  // waits is dropped and nothing counts as in flight any more.
  void page_replaced() {
    clear();
    in_flight_full_.clear();
  }
  std::size_t max_batch_bytes() const { return max_batch_bytes_; }
  // Bytes of events waiting for a batch: how far the page is behind.
  std::size_t waiting_bytes() const { return waiting_bytes_; }

 private:
  std::size_t max_batch_bytes_;
  std::deque<std::string> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::deque<bool> in_flight_full_;  // per batch in flight, oldest first: did it reach the limit?
};

}  // namespace kavelo::shell
