#include "modules/runner/worker_threads.h"

#include <array>
#include <utility>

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
// lines a second, so each payload is laid out as text around the line, in one buffer that every
// line reuses, instead of building a Json value per line.
class ModuleLogSender {
 public:
  ModuleLogSender(EventSink& events, std::string_view id, std::string_view stream)
      : events_(events) {
    prefix_ = "{\"id\":";
    append_json_string(prefix_, id);
    prefix_ += ",\"stream\":";
    append_json_string(prefix_, stream);
    prefix_ += ",\"line\":";
  }

  void send(std::string_view line) {
    payload_.assign(prefix_);
    append_json_string(payload_, line);
    payload_ += '}';
    events_.emit_serialized("module-log", payload_);
    if (payload_.capacity() > kKeptPayloadCapacity) std::string().swap(payload_);
  }

 private:
  // A huge line's buffer is given back rather than pinned for the rest of the worker's life.
  static constexpr std::size_t kKeptPayloadCapacity = 64 * 1024;

  EventSink& events_;
  std::string prefix_;
  std::string payload_;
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
  LineSplitter lines([&](std::string_view line) { sender.send(line); });
  std::array<char, kReadBufferSize> buffer;
  int errors_in_a_row = 0;
  for (;;) {
    std::ptrdiff_t n = read_piece(buffer.data(), buffer.size());
    if (n > 0) {
      errors_in_a_row = 0;
      lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0) {
      lines.finish();
      return;
    } else {
      lines.discard_partial();
      if (++errors_in_a_row == kReadErrorsInARowToGiveUp) return;
    }
  }
}

void report_exit(std::optional<std::int32_t> exit_code, const std::string& id, EventSink& events) {
  if (!exit_code) return;
  ModuleLogSender(events, id, kExitStream).send("exit code " + std::to_string(*exit_code));
}

}  // namespace kavelo::modules
