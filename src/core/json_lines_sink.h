#pragma once
// An event sink that prints every event as one JSON line {"event":NAME,"payload":...}.
// Lines are handed to a writer thread that writes whatever has queued up in one go, so a flood
// of events costs one write per batch while a lone event is still written at once.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/event_sink.h"

namespace kavelo {

class JsonLinesSink final : public EventSink {
 public:
  explicit JsonLinesSink(int fd);
  ~JsonLinesSink() override;  // writes what is still queued

  void emit(std::string_view name, Json payload) override;
  // Queues a line of the caller's own (already a complete JSON text, no newline).
  void print_line(const std::string& line);
  // Blocks until everything queued so far has been written.
  void flush();

 private:
  void write_loop();

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace kavelo
