#include "core/json_lines_sink.h"

#include "core/json_text.h"
#include "core/write_all.h"

namespace kavelo {

JsonLinesSink::JsonLinesSink(int fd) : fd_(fd), writer_([this] { write_loop(); }) {}

JsonLinesSink::~JsonLinesSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

bool JsonLinesSink::wait_for_room(std::unique_lock<std::mutex>& lock) {
  // Output slower than the events (a reader that does not keep up) holds the senders back
  // instead of queueing without bound; a worker's reader then stops reading and the worker
  // waits on its full pipe.
  room_.wait(lock, [this] { return pending_.size() < kMaxQueuedBytes; });
  // Lines that find a write under way queue; the one who writes wakes the writer for them when
  // done, and the writer takes everything queued in one go.
  return pending_.empty() && !writing_;
}

void JsonLinesSink::print_line(const std::string& line) {
  send([&line](std::string& out) {
    out += line;
    out += '\n';
  });
}

void JsonLinesSink::deliver_run(std::string_view name,
                                const std::vector<std::string_view>& payloads_json) {
  const std::string head = event_text_head(name);  // laid out before the lock is taken
  send([&](std::string& out) {
    for (auto payload : payloads_json) {
      append_event_after_head(out, head, payload);
      out += '\n';
    }
  });
}

template <class Append>
void JsonLinesSink::send(const Append& append) {
  std::unique_lock lock(mutex_);
  const bool was_idle = wait_for_room(lock);
  if (!was_idle) {
    // Appended under the lock, so lines from different threads never interleave.
    append(pending_);
    return;  // the writer is at work and takes these with the rest
  }
  // Nothing queued and nothing being written, so everything sent before is out: the sender
  // writes its lines itself, sparing the two thread hand-overs (a download's progress events
  // would otherwise wake the writer once each). Lines sent meanwhile queue, and the writer waits
  // for this write before it writes them.
  writing_ = true;
  lock.unlock();
  std::string& own = own_run_;  // only the thread that set writing_ uses it
  append(own);
  (void)write_all(fd_, own);  // a closed output loses the rest, like any undelivered event
  own.clear();
  if (own.capacity() > kMaxQueuedBytes) std::string().swap(own);
  lock.lock();
  writing_ = false;
  finished_writing();
}

void JsonLinesSink::finished_writing() {
  // A write and the queue's emptying end here only, so this is where what the writer and
  // flush() wait for comes true.
  if (!pending_.empty() || stopping_) wake_.notify_one();
  if (pending_.empty()) {
    drained_.notify_all();
  }
}

void JsonLinesSink::flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void JsonLinesSink::write_loop() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !writing_ && (stopping_ || !pending_.empty()); });
    if (pending_.empty()) break;  // stopping, and nothing left
    batch.swap(pending_);
    writing_ = true;
    lock.unlock();
    room_.notify_all();
    // A closed output loses the rest, like any undelivered event.
    (void)write_all(fd_, batch);
    batch.clear();
    lock.lock();
    writing_ = false;
    if (pending_.empty()) drained_.notify_all();
  }
}

}  // namespace kavelo
