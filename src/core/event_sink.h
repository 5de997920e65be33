#pragma once
// The one way host code tells the page that something happened. Implementations broadcast to
// every window (the desktop shell's relay, shell/event_relay.h) or print JSON lines (kavelo-cli,
// core/json_lines_sink.h).
//
// The contract of every way in (emit, emit_serialized, emit_serialized_run), for every sink; this
// is the one place it is stated:
//  - Any thread may send. One thread's events arrive in the order it sent them; events of
//    different threads are not ordered against each other.
//  - A sender may be held back. A sink keeps a bounded amount of events that its reader has not
//    taken yet, and a sender that finds the bound reached waits until the reader catches up: the
//    shell's relay holds 4 MiB for the pages and holds back senders off the UI thread only (the
//    UI thread is the one that hands the events on, so it never waits); kavelo-cli holds about a
//    mebibyte behind its output and holds back any sender. So a worker that writes faster than
//    the page can show is slowed down, as a terminal slows it, and nothing is dropped for being
//    sent quickly. A sender must therefore not emit while it holds a lock that the UI thread
//    needs.
//  - An event is lost only where nobody can receive it: the shell sends to bridged pages on the
//    embedded origin, and not to a page that has not subscribed to the name, is still loading,
//    has navigated away since, or could not run the batch; kavelo-cli's output may be closed. Once
//    the shell's loop has ended, held-back senders go on and what they send is dropped.
//  - No sender learns whether an event was delivered: the calls answer nothing and throw
//    nothing.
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
  // Any thread; under the contract above (it is what holds a sender back).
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
