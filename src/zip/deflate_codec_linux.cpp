// Deflate and CRC-32 through ISA-L, for the Linux build.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "zip/deflate_codec.h"
#include "zip/piece_decoder.h"

namespace kavelo::zip {

namespace {

class InflateDecoder final : public PieceDecoder {
 protected:
  const char* format() const override { return "Deflate"; }

  Status restart(std::uint64_t) override {
    // The state holds the 32 KiB window and the decoder's own buffers (about 85 KiB): made once,
    // reset for every entry.
    if (!state_) {
      state_ = std::make_unique_for_overwrite<inflate_state>();
      isal_inflate_init(state_.get());
    } else {
      isal_inflate_reset(state_.get());
    }
    state_->crc_flag = ISAL_DEFLATE;
    return {};
  }

  Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool) override {
    inflate_state& state = *state_;
    state.next_in = const_cast<std::uint8_t*>(in.data());
    state.avail_in = clamp_to_uint(in.size());
    state.next_out = out.data();
    state.avail_out = clamp_to_uint(out.size());
    unsigned offered_in = state.avail_in;
    unsigned offered_out = state.avail_out;
    int rc = isal_inflate(&state);
    if (rc < 0) return corrupt(format(), describe(rc));
    // The stream has ended once its last block is decoded and all of it handed out.
    return Step{offered_in - state.avail_in, offered_out - state.avail_out,
                state.block_state == ISAL_BLOCK_FINISH};
  }

 private:
  static const char* describe(int rc) {
    switch (rc) {
      case ISAL_INVALID_BLOCK:
        return "invalid block header";
      case ISAL_INVALID_SYMBOL:
        return "invalid code";
      case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
      default:
        return "invalid data";
    }
  }

  std::unique_ptr<inflate_state> state_;
};

}  // namespace

std::unique_ptr<StreamDecoder> make_inflate_decoder() {
  return std::make_unique<InflateDecoder>();
}

std::uint32_t update_crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace kavelo::zip
