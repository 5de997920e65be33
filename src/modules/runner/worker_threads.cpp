#include "modules/runner/worker_threads.h"

#include <utility>
#include <vector>

#include "core/detached_thread.h"
#include "core/json_text.h"
#include "modules/runner/line_splitter.h"

namespace kavelo::modules {

namespace {

// The companion threads still running. Never destroyed: detached threads may still be finishing
// when the launcher's static objects are torn down at exit.
DetachedThreads& companion_threads() {
  static auto* threads = new DetachedThreads;
  return *threads;
}

// A pipe's read errors other than an interruption do not heal. The first one costs the unfinished
// line and reading goes on; a second in a row ends the reader instead of spinning on it. Ending
// also closes the launcher's end, so the worker gets a broken pipe rather than blocking forever on
// a full one.
constexpr int kReadErrorsInARowToGiveUp = 2;

// Sends "module-log" events of one worker's stream. A busy worker prints hundreds of thousands of
// lines a second, so each payload is laid out as text around the line, all of a read's lines in
// one buffer that every read reuses, and the lines of one read go to the sink in one call.
class ModuleLogSender {
 public:
  ModuleLogSender(EventSink& events, std::string_view id, std::string_view stream)
      : events_(events) {
    prefix_ = "{\"" + std::string(page_protocol::field::kId) + "\":";
    append_json_string(prefix_, id);
    prefix_ += ",\"" + std::string(page_protocol::field::kStream) + "\":";
    append_json_string(prefix_, stream);
    prefix_ += ",\"" + std::string(page_protocol::field::kLine) + "\":";
  }

  // A line that is not valid UTF-8 is dropped whole; the check is made as the line is laid out.
  void add(std::string_view line) {
    const std::size_t start = payloads_.size();
    payloads_ += prefix_;
    if (!append_json_string_if_utf8(payloads_, line)) {
      payloads_.resize(start);
      return;
    }
    payloads_ += '}';
    ends_.push_back(payloads_.size());
  }

  // Sends the lines added since the last call.
  void send() {
    if (ends_.empty()) return;
    views_.clear();
    std::size_t start = 0;
    for (std::size_t end : ends_) {
      views_.emplace_back(payloads_.data() + start, end - start);
      start = end;
    }
    events_.emit_serialized_run(page_protocol::event::kModuleLog, views_);
    payloads_.clear();
    ends_.clear();
    if (payloads_.capacity() > kKeptPayloadCapacity) std::string().swap(payloads_);
  }

 private:
  // A huge line's buffer is given back rather than pinned for the rest of the worker's life.
  static constexpr std::size_t kKeptPayloadCapacity = 4 * kReadBufferSize;

  EventSink& events_;
  std::string prefix_;
  std::string payloads_;
  std::vector<std::size_t> ends_;
  std::vector<std::string_view> views_;
};

}  // namespace

bool start_companion_thread(std::function<void()> body) {
  return companion_threads().start(std::move(body));
}

void wait_for_companion_threads() {
  companion_threads().wait_all_ended();
}

void relay_output(const ReadPiece& read_piece, const std::string& id, std::string_view stream,
                  EventSink& events) {
  ModuleLogSender sender(events, id, stream);
  LineSplitter lines([&](std::string_view line) { sender.add(line); });
  std::vector<char> buffer(kReadBufferSize);
  int errors_in_a_row = 0;
  for (;;) {
    std::ptrdiff_t n = read_piece(buffer.data(), buffer.size());
    if (n > 0) {
      errors_in_a_row = 0;
      lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      sender.send();
    } else if (n == 0) {
      lines.finish();
      sender.send();
      return;
    } else {
      lines.discard_partial();
      if (++errors_in_a_row == kReadErrorsInARowToGiveUp) return;
    }
  }
}

void report_exit(std::optional<std::int32_t> exit_code, const std::string& id, EventSink& events) {
  if (!exit_code) return;
  ModuleLogSender sender(events, id, kExitStream);
  sender.add("exit code " + std::to_string(*exit_code));
  sender.send();
}

}  // namespace kavelo::modules
