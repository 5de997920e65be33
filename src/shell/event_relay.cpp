#include "shell/event_relay.h"

#include <algorithm>
#include <utility>

namespace kavelo::shell {

EventRelay::EventRelay(Post post_to_ui, Flush flush)
    : post_to_ui_(std::move(post_to_ui)), flush_(std::move(flush)) {}

void EventRelay::deliver(std::string text) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(text));
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) post_to_ui_([this] { flush(); });
}

void EventRelay::flush() {
  std::vector<std::string> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(queued_);
    flush_scheduled_ = false;
  }
  if (!events.empty()) flush_(std::move(events));
}

void PageOutbox::add(std::string event_text) {
  waiting_.push_back(std::move(event_text));
}

std::optional<std::string> PageOutbox::next_batch() {
  if (in_flight_ || waiting_.empty()) return std::nullopt;
  std::string batch = "[";
  last_batch_full_ = false;
  while (!waiting_.empty()) {
    if (batch.size() > 1 && batch.size() + waiting_.front().size() > max_batch_bytes_) {
      last_batch_full_ = true;
      break;
    }
    if (batch.size() > 1) batch += ',';
    batch += waiting_.front();
    waiting_.pop_front();
  }
  batch += ']';
  in_flight_ = true;
  return batch;
}

void PageOutbox::delivered(std::chrono::microseconds took) {
  in_flight_ = false;
  if (took > kSlowBatch) {
    max_batch_bytes_ = std::max(kMinBatchBytes, max_batch_bytes_ / 2);
  } else if (took < kQuickBatch && last_batch_full_) {
    max_batch_bytes_ = std::min(kMaxBatchBytes, max_batch_bytes_ * 2);
  }
}

}  // namespace kavelo::shell
