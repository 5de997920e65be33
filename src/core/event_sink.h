#pragma once
// The one way host code tells the page that something happened. Implementations broadcast to
// every window (the desktop shell) or print JSON lines (kavelo-cli).
//
// Contract: emit() may be called from any thread, never blocks the sender for longer than it takes
// to queue the event (kavelo-cli's sink alone holds senders back while its output lags a mebibyte
// behind), and keeps the order of events from one sending thread. A failed delivery is
// dropped silently: no sender ever learns of it.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kavelo {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, Json payload) = 0;
  // The same with the payload already laid out as JSON text, for senders of many events. Sinks
  // that deliver text anyway take it as it is; the others read it back into a Json value.
  virtual void emit_serialized(std::string_view name, std::string_view payload_json) {
    emit(name, Json::parse(payload_json));
  }
  // Several events of one name, payloads laid out as JSON text, in this order: a sender of
  // thousands of events a second hands over what it has in one call, so the sink takes its lock
  // and wakes its reader once per call instead of once per event.
  virtual void emit_serialized_run(std::string_view name,
                                   const std::vector<std::string_view>& payloads_json) {
    for (auto payload : payloads_json) emit_serialized(name, payload);
  }
};

// A sink that delivers every event as the text that crosses to the page,
// {"event":NAME,"payload":PAYLOAD}: both ways in are laid out here, once, and the sink only
// delivers the text.
class TextEventSink : public EventSink {
 public:
  void emit(std::string_view name, Json payload) final;
  void emit_serialized(std::string_view name, std::string_view payload_json) final;
  void emit_serialized_run(std::string_view name,
                           const std::vector<std::string_view>& payloads_json) final;

 protected:
  // Any thread; the same contract as emit().
  virtual void deliver(std::string event_text) = 0;
  // The events of a run, in order. By default each is laid out and delivered on its own; a sink
  // that can take them in one go lays them out with append_event_text itself.
  virtual void deliver_run(std::string_view name,
                           const std::vector<std::string_view>& payloads_json);
};

// Discards every event; for callers that have nobody to tell.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, Json) override {}
  void emit_serialized(std::string_view, std::string_view) override {}
};

}  // namespace kavelo
