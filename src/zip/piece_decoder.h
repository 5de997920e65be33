#pragma once
// What the entry decoders share: the texts of a damaged stream and of exhausted memory, and the
// loop that drives a library which decodes from an input piece into an output piece.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zip/zip_decoders.h"

namespace kavelo::zip {

inline std::unexpected<std::string> corrupt(std::string_view format, std::string_view detail) {
  return fail(
      invalid_archive_text("corrupt " + std::string(format) + " data: " + std::string(detail)));
}

inline std::unexpected<std::string> out_of_memory() {
  return fail(io_error_text("Cannot allocate memory"));
}

// The shape shared by the libraries that decode from an input piece into an output piece: one
// step consumes some input and produces some output until the stream says it has ended.
class PieceDecoder : public StreamDecoder {
 public:
  Status start(std::uint64_t size) final {
    pending_ = {};
    input_ended_ = false;
    ended_ = false;
    return restart(size);
  }

  Result<std::size_t> read(RawInput& input, std::span<std::uint8_t> out) final {
    std::size_t produced = 0;
    while (produced == 0 && !ended_) {
      if (pending_.empty() && !input_ended_) {
        auto piece = input.next();
        if (!piece) return fail(piece.error());
        pending_ = *piece;
        input_ended_ = pending_.empty();
      }
      auto step = run(pending_, out, input_ended_);
      if (!step) return fail(step.error());
      pending_ = pending_.subspan(step->consumed);
      produced += step->produced;
      ended_ = step->ended;
      bool stuck = step->consumed == 0 && step->produced == 0;
      if (!ended_ && stuck && (input_ended_ || !pending_.empty())) {
        return corrupt(format(), "unexpected end of data");
      }
    }
    return produced;
  }

 protected:
  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool ended = false;
  };
  virtual const char* format() const = 0;
  virtual Status restart(std::uint64_t size) = 0;
  // `out` is never empty; `input_ended` says that `in` holds the last raw bytes there are.
  virtual Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                           bool input_ended) = 0;

  static unsigned clamp_to_uint(std::size_t size) {
    return static_cast<unsigned>(std::min<std::size_t>(size, UINT_MAX / 2));
  }

 private:
  std::span<const std::uint8_t> pending_;
  bool input_ended_ = false;
  bool ended_ = false;
};

}  // namespace kavelo::zip
