#include "modules/runner/line_splitter.h"

#include <utility>

namespace kavelo::modules {

namespace {

// After an unusually long line the buffer that held it is given back, so that one huge line does
// not pin its memory for the rest of the worker's life.
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

}  // namespace

LineSplitter::LineSplitter(LineHandler on_line) : on_line_(std::move(on_line)) {}

void LineSplitter::feed(std::string_view piece) {
  while (!piece.empty()) {
    std::size_t line_feed = piece.find('\n');
    if (line_feed == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    if (partial_.empty()) {
      // The common case: the whole line lies in this piece and is handed on without a copy.
      deliver(piece.substr(0, line_feed), true);
    } else {
      partial_.append(piece.substr(0, line_feed));
      deliver(partial_, true);
      partial_.clear();
      release_long_buffer();
    }
    piece.remove_prefix(line_feed + 1);
  }
}

void LineSplitter::finish() {
  if (partial_.empty()) return;
  deliver(partial_, false);
  discard_partial();
}

void LineSplitter::discard_partial() {
  partial_.clear();
  release_long_buffer();
}

void LineSplitter::deliver(std::string_view line, bool ended_by_line_feed) {
  if (ended_by_line_feed && line.ends_with('\r')) line.remove_suffix(1);
  on_line_(line);
}

void LineSplitter::release_long_buffer() {
  if (partial_.capacity() > kKeptBufferCapacity) std::string().swap(partial_);
}

}  // namespace kavelo::modules
