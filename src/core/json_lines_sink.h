#pragma once
// An event sink that prints every event as one JSON line {"event":NAME,"payload":...}.
// A line, or a run of events (one read of a worker's output), that finds nothing queued and
// nothing being written is written by its sender directly: a lone event costs one write and no
// thread hand-over. Lines sent while a write is under way queue for a writer thread, which writes
// whatever has queued up in one go, so a flood costs one write per batch. At most about
// a mebibyte waits: beyond that a sender waits for the writer, so a slow reader of the output
// slows the senders down instead of growing the queue.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "core/event_sink.h"

namespace kavelo {

class JsonLinesSink final : public TextEventSink {
 public:
  explicit JsonLinesSink(int fd);
  ~JsonLinesSink() override;  // writes what is still queued

  // Queues a line of the caller's own (already a complete JSON text, no newline).
  void print_line(const std::string& line);
  // Blocks until everything queued so far has been written.
  void flush();

 private:
  void deliver(std::string event_text) override { print_line(event_text); }
  void deliver_run(std::string_view name,
                   const std::vector<std::string_view>& payloads_json) override;
  // With the lock held: waits for room and answers whether the sink is idle (nothing queued,
  // nothing being written).
  bool wait_for_room(std::unique_lock<std::mutex>& lock);
  // Writes what `append` lays out at once when the sink is idle, or queues it.
  template <class Append>
  void send(const Append& append);
  // With the lock held, after a sender's own write: wakes the writer or flush().
  void finished_writing();
  void write_loop();

  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::condition_variable room_;
  std::string pending_;
  bool writing_ = false;
  std::string own_run_;  // what a sender writes directly (see send)
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace kavelo
