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

  // Runs are recorded event by event; their sizes are kept too.
  void emit_serialized_run(std::string_view name,
                           const std::vector<std::string_view>& payloads_json) override {
    {
      std::lock_guard lock(mutex_);
      run_sizes_.push_back(payloads_json.size());
    }
    EventSink::emit_serialized_run(name, payloads_json);
  }

  std::vector<std::size_t> run_sizes() const {
    std::lock_guard lock(mutex_);
    return run_sizes_;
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
  std::vector<std::size_t> run_sizes_;
};

}  // namespace kavelo::test
