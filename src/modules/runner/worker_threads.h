#pragma once
// The companion threads of a running worker: two output readers and an exit watcher. The platform
// layer supplies the blocking reads and the wait; what is sent, and when, is decided here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "core/page_protocol.h"

namespace kavelo::modules {

inline constexpr std::string_view kStdoutStream = page_protocol::stream::kStdout;
inline constexpr std::string_view kStderrStream = page_protocol::stream::kStderr;
inline constexpr std::string_view kExitStream = page_protocol::stream::kExit;

// Large enough that a flood of output costs few reads and few hand-overs to the sink (the lines of
// one read go out together), small beside the pipe's own room.
inline constexpr std::size_t kReadBufferSize = 128 * 1024;

// Starts `body` on a detached thread that wait_for_companion_threads() waits for. Answers false
// when no thread could be created; `body` then never runs, so the caller still owns what it holds.
bool start_companion_thread(std::function<void()> body);

// Blocks until every companion thread started so far has ended.
void wait_for_companion_threads();

// One blocking read of a worker's output: the number of bytes read, 0 at end of data, or -1 for
// a read error. Interrupted reads are repeated inside, never reported.
using ReadPiece = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

// Reads a worker's output to its end and sends every line as a "module-log" event of `stream`.
void relay_output(const ReadPiece& read_piece, const std::string& id, std::string_view stream,
                  EventSink& events);

// Sends the exit watcher's end message: "exit code " and the code, a signed 32-bit integer.
// Nothing is sent when waiting for the worker failed (no code).
void report_exit(std::optional<std::int32_t> exit_code, const std::string& id, EventSink& events);

}  // namespace kavelo::modules
