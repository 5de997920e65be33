#pragma once
// Turns a worker's output, arriving in pieces of any size, into the lines the page is sent.
//
// Lines end at a line feed only. One carriage return right before the line feed goes with it;
// every other carriage return stays in the line, including one at the end of a last line that
// has no line feed. A line has no length limit. Lines are handed on as bytes: whether they are
// text is for the receiver to judge.
#include <functional>
#include <string>
#include <string_view>

namespace kavelo::modules {

class LineSplitter {
 public:
  // Receives each line without its line ending. The view is valid only during the call.
  using LineHandler = std::function<void(std::string_view line)>;

  explicit LineSplitter(LineHandler on_line);

  // Hands on every line the piece completes; keeps an unfinished tail for the next piece.
  void feed(std::string_view piece);
  // The data has ended: hands on the unfinished last line, if there is one.
  void finish();
  // Forgets the unfinished line (its bytes can no longer be trusted to be whole).
  void discard_partial();

 private:
  void deliver(std::string_view line, bool ended_by_line_feed);
  void release_long_buffer();

  LineHandler on_line_;
  std::string partial_;  // bytes of the line still waiting for its line feed
};

}  // namespace kavelo::modules
