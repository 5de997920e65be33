#include "shell/event_relay.h"

#include <algorithm>
#include <utility>

#include "core/json_text.h"

namespace kavelo::shell {

EventRelay::EventRelay(Post post_to_ui, Flush flush, Room room, std::size_t backlog_limit)
    : post_to_ui_(std::move(post_to_ui)),
      flush_(std::move(flush)),
      room_(std::move(room)),
      backlog_limit_(backlog_limit),
      ui_thread_(std::this_thread::get_id()) {}

EventRelay::~EventRelay() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  drained_.notify_all();
  // A sender that was let go still touches the relay on its way out.
  left_.wait(lock, [this] { return senders_waiting_ == 0; });
}

void EventRelay::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  drained_.notify_all();
}

void EventRelay::deliver(std::string event_text) {
  enqueue(std::move(event_text));
}

void EventRelay::deliver_run(std::string_view name,
                             const std::vector<std::string_view>& payloads_json) {
  // One entry for the whole run: the pages' batches are JSON arrays, and a run of event texts
  // joined by commas goes into one as it stands.
  const std::string head = event_text_head(name);
  std::string run;
  for (auto payload : payloads_json) {
    if (!run.empty()) run += ',';
    append_event_after_head(run, head, payload);
  }
  enqueue(std::move(run));
}

void EventRelay::enqueue(std::string text) {
  bool schedule = false;
  {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() != ui_thread_) {
      ++senders_waiting_;
      drained_.wait(lock, [this] { return closed_ || queued_bytes_ < backlog_limit_; });
      if (--senders_waiting_ == 0 && closed_) left_.notify_all();
    }
    // Once the UI loop has ended, nobody will ever see the event.
    if (closed_) return;
    queued_bytes_ += text.size();
    queued_.push_back(std::move(text));
    schedule = claim_flush();
  }
  if (schedule) post_to_ui_([this] { flush(); });
}

void EventRelay::room_freed() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    schedule = !queued_.empty() && claim_flush();
  }
  if (schedule) post_to_ui_([this] { flush(); });
}

std::size_t EventRelay::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

bool EventRelay::claim_flush() {
  return !std::exchange(flush_scheduled_, true);
}

void EventRelay::flush() {
  const std::size_t room = room_();
  std::vector<std::string> events;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    // Whole events only, and at least one when there is any room, so a large event still moves.
    std::size_t taken = 0;
    while (!queued_.empty() && room > 0 &&
           (events.empty() || queued_.front().size() <= room - taken)) {
      taken += queued_.front().size();
      events.push_back(std::move(queued_.front()));
      queued_.pop_front();
      if (taken >= room) break;
    }
    queued_bytes_ -= taken;
  }
  if (events.empty()) return;  // the pages are full: room_freed() brings the next turn
  drained_.notify_all();
  flush_(std::move(events));
  // What the room did not take goes in a later turn, after the UI has had its own.
  room_freed();
}

void PageOutbox::add(std::string event_text) {
  waiting_bytes_ += event_text.size();
  waiting_.push_back(std::move(event_text));
}

std::optional<std::string> PageOutbox::next_batch() {
  if (in_flight_full_.size() >= kMaxInFlight || waiting_.empty()) return std::nullopt;
  std::string batch = "[";
  bool full = false;
  while (!waiting_.empty()) {
    if (batch.size() > 1 && batch.size() + waiting_.front().size() > max_batch_bytes_) {
      full = true;
      break;
    }
    if (batch.size() > 1) batch += ',';
    batch += waiting_.front();
    waiting_bytes_ -= waiting_.front().size();
    waiting_.pop_front();
  }
  batch += ']';
  in_flight_full_.push_back(full);
  return batch;
}

void PageOutbox::delivered(std::chrono::microseconds took) {
  if (in_flight_full_.empty()) return;
  const bool full = in_flight_full_.front();
  in_flight_full_.pop_front();
  if (took > kSlowBatch) {
    max_batch_bytes_ = std::max(kMinBatchBytes, max_batch_bytes_ / 2);
  } else if (took < kQuickBatch && full) {
    max_batch_bytes_ = std::min(kMaxBatchBytes, max_batch_bytes_ * 2);
  }
}

}  // namespace kavelo::shell
