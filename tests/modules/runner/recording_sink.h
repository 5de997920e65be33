#pragma once
// An event sink for tests that keeps every event it is sent, from any thread.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"

namespace kavelo::test {

class RecordingSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(std::string_view name, Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The `line` of every "module-log" event of one stream, in the order sent.
  std::vector<std::string> lines(std::string_view stream) const {
    std::vector<std::string> out;
    for (const auto& event : events()) {
      if (event.name == "module-log" && event.payload["stream"] == stream) {
        out.push_back(event.payload["line"].get<std::string>());
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kavelo::test
