// Deflate and CRC-32 through zlib, for the Windows build.
#include <zlib.h>

#include "zip/deflate_codec.h"
#include "zip/piece_decoder.h"

namespace kavelo::zip {

namespace {

class InflateDecoder final : public PieceDecoder {
 public:
  ~InflateDecoder() override {
    // Without a successful inflateInit2 there is no zlib state to release.
    if (ready_) inflateEnd(&stream_);
  }

 protected:
  const char* format() const override { return "Deflate"; }

  Status restart(std::uint64_t) override {
    if (ready_) {
      // The state made for the first entry is kept; inflateReset clears the stream and leaves the
      // raw window setting in place.
      inflateReset(&stream_);
      return {};
    }
    // A negative window size tells zlib to expect raw Deflate, with no zlib header or checksum
    // around it. On failure ready_ stays false, so the next start tries the setup again.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return out_of_memory();
    ready_ = true;
    return {};
  }

  Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool) override {
    stream_.next_in = const_cast<Bytef*>(in.data());
    stream_.avail_in = clamp_to_uint(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = clamp_to_uint(out.size());
    unsigned offered_in = stream_.avail_in;
    unsigned offered_out = stream_.avail_out;
    int rc = inflate(&stream_, Z_NO_FLUSH);
    Step step{offered_in - stream_.avail_in, offered_out - stream_.avail_out, rc == Z_STREAM_END};
    // Z_BUF_ERROR means no progress was possible. It goes back as a 0/0 step, and
    // PieceDecoder::read decides between pulling more input and reporting truncation.
    if (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) return step;
    if (rc == Z_MEM_ERROR) return out_of_memory();
    return corrupt(format(), stream_.msg != nullptr ? stream_.msg : "invalid data");
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> make_inflate_decoder() {
  return std::make_unique<InflateDecoder>();
}

std::uint32_t update_crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // crc32_z takes a size_t length, so a large piece needs no splitting.
  return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

}  // namespace kavelo::zip
