#include "zip/zip_decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "zip/deflate64.h"
#include "zip/deflate_codec.h"
#include "zip/piece_decoder.h"

namespace kavelo::zip {

std::string io_error_text(std::string_view detail) {
  return "i/o error: " + std::string(detail);
}
std::string invalid_archive_text(std::string_view detail) {
  return "invalid Zip archive: " + std::string(detail);
}
std::string unsupported_archive_text(std::string_view detail) {
  return "unsupported Zip archive: " + std::string(detail);
}

namespace {

constexpr std::size_t kInputBufferSize = 256 * 1024;
// The largest dictionary or window that an entry's decoder may ask for: what the strongest
// settings of the common archivers use (xz -9, 7-Zip's ultra LZMA, zstd up to level 20). The
// header of a stream states it, so a stream that asks for more is refused before anything is
// allocated: a few hundred bytes could otherwise claim gigabytes on every unpacking thread.
constexpr unsigned kWindowLog = 26;
constexpr std::uint64_t kWindowLimit = std::uint64_t{1} << kWindowLog;
constexpr const char* kWindowLimitText = "64 MiB";
// liblzma counts the decoder's own state with the dictionary.
constexpr std::uint64_t kLzmaMemoryLimit = kWindowLimit + 1024 * 1024;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDeflate64 = 9;
constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kZstandard = 93;
constexpr std::uint16_t kXz = 95;

// `what` is the stream's dictionary or window.
std::unexpected<std::string> over_window_limit(std::string_view format, std::string_view what) {
  return fail(invalid_archive_text(std::string(format) + " data asks for a " + std::string(what) +
                                   " larger than " + kWindowLimitText));
}

// Stored content is copied straight from the archive into the caller's piece.
class StoredDecoder final : public StreamDecoder {
 public:
  Status start(std::uint64_t) override { return {}; }
  Result<std::size_t> read(RawInput& input, std::span<std::uint8_t> out) override {
    // Skips the shared input buffer, which saves a copy. A count of 0 from the reader is then also
    // the end of the content.
    return input.read_into(out);
  }
};

class Bzip2Decoder final : public PieceDecoder {
 public:
  ~Bzip2Decoder() override { end(); }

 protected:
  const char* format() const override { return "bzip2"; }

  Status restart(std::uint64_t) override {
    // The bzip2 library has no reset call, so the state of the previous entry is released and a
    // new one made. end clears ready_, so if the setup below fails, the destructor does not
    // release the same state twice.
    end();
    stream_ = {};
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return out_of_memory();
    ready_ = true;
    return {};
  }

  Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool) override {
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    // bz_stream counts are 32-bit. Input beyond the clamp is not lost: it is not counted as
    // consumed, so PieceDecoder offers it again.
    stream_.avail_in = clamp_to_uint(in.size());
    stream_.next_out = reinterpret_cast<char*>(out.data());
    stream_.avail_out = clamp_to_uint(out.size());
    unsigned offered_in = stream_.avail_in;
    unsigned offered_out = stream_.avail_out;
    int rc = BZ2_bzDecompress(&stream_);
    // Progress is what was offered less what is left: 1000 bytes offered and 200 left make 800
    // consumed.
    Step step{offered_in - stream_.avail_in, offered_out - stream_.avail_out, rc == BZ_STREAM_END};
    switch (rc) {
      case BZ_OK:
      case BZ_STREAM_END:
        return step;
      case BZ_MEM_ERROR:
        return out_of_memory();
      case BZ_DATA_ERROR_MAGIC:
        return corrupt(format(), "not a bzip2 stream");
      default:
        return corrupt(format(), "data integrity error");
    }
  }

 private:
  void end() {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
    ready_ = false;
  }
  bz_stream stream_{};
  bool ready_ = false;
};

// liblzma serves two methods: LZMA, a raw LZMA1 stream behind a small header of its own, and XZ,
// a complete .xz stream.
class LzmaFamilyDecoder : public PieceDecoder {
 public:
  // lzma_end does nothing to a stream that is still LZMA_STREAM_INIT, so no flag is needed to tell
  // whether a decoder was ever set up.
  ~LzmaFamilyDecoder() override { lzma_end(&stream_); }

 protected:
  Result<Step> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                    bool input_ended) {
    stream_.next_in = in.data();
    stream_.avail_in = in.size();
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    lzma_ret rc = lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
    Step step{in.size() - stream_.avail_in, out.size() - stream_.avail_out, rc == LZMA_STREAM_END};
    switch (rc) {
      case LZMA_OK:
      case LZMA_STREAM_END:
      case LZMA_BUF_ERROR:  // no progress possible: judged by the caller
        return step;
      case LZMA_MEM_ERROR:
        return out_of_memory();
      case LZMA_MEMLIMIT_ERROR:
        return over_window_limit(format(), "dictionary");
      default:
        return corrupt(format(), rc == LZMA_OPTIONS_ERROR ? "unsupported options" : "invalid data");
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
};

class XzDecoder final : public LzmaFamilyDecoder {
 protected:
  const char* format() const override { return "XZ"; }

  Status restart(std::uint64_t) override {
    lzma_ret rc = lzma_stream_decoder(&stream_, kLzmaMemoryLimit, 0);
    if (rc != LZMA_OK) return out_of_memory();
    return {};
  }

  Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                   bool input_ended) override {
    return code(in, out, input_ended);
  }
};

// Method 14 data: a 2-byte version of the writer, the 2-byte length of the properties (5), the
// LZMA properties, then the raw stream. The stream may or may not end with an end marker; the
// size recorded for the entry tells where it ends either way.
class LzmaDecoder final : public LzmaFamilyDecoder {
 public:
  ~LzmaDecoder() override { std::free(options_); }

 protected:
  const char* format() const override { return "LZMA"; }

  Status restart(std::uint64_t size) override {
    // The decoder cannot be set up yet, because its properties stand in the first bytes of the
    // data. run calls start_stream once they have arrived.
    size_ = size;
    header_.clear();
    return {};
  }

  Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                   bool input_ended) override {
    // The header may be split between pieces, so it is gathered over as many calls as it takes.
    // With pieces of 4 and 20 bytes, the first call takes 4 and the second 5, and the remaining 15
    // go to code on the third. If the input ends first, the step is 0/0 and PieceDecoder::read
    // reports truncation.
    if (header_.size() < kHeaderSize) {
      std::size_t take = std::min(kHeaderSize - header_.size(), in.size());
      header_.insert(header_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
      if (header_.size() == kHeaderSize) {
        if (auto ok = start_stream(); !ok) return fail(ok.error());
      }
      return Step{take, 0, false};
    }
    return code(in, out, input_ended);
  }

 private:
  static constexpr std::size_t kHeaderSize = 9;

  Status start_stream() {
    unsigned properties_size = header_[2] | (header_[3] << 8);
    if (properties_size != 5) return corrupt(format(), "unexpected properties size");
    std::free(options_);
    options_ = nullptr;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header_.data() + 4, 5) != LZMA_OK) {
      return corrupt(format(), "unsupported properties");
    }
    options_ = static_cast<lzma_options_lzma*>(filters[0].options);
    // A dictionary larger than the whole content is never reached into: cap it there.
    options_->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(options_->dict_size, size_)));
    options_->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options_->ext_size_low = static_cast<std::uint32_t>(size_);
    options_->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    if (lzma_raw_decoder_memusage(filters) > kLzmaMemoryLimit) {
      return over_window_limit(format(), "dictionary");
    }
    lzma_ret rc = lzma_raw_decoder(&stream_, filters);
    if (rc == LZMA_MEM_ERROR) return out_of_memory();
    if (rc != LZMA_OK) return corrupt(format(), "unsupported properties");
    return {};
  }

  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> header_;
  lzma_options_lzma* options_ = nullptr;
};

// A Zstandard entry may hold several frames one after another; it ends where its raw data ends,
// which must be at the end of a frame.
class ZstdDecoder final : public PieceDecoder {
 public:
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

 protected:
  const char* format() const override { return "Zstandard"; }

  Status restart(std::uint64_t) override {
    if (context_ == nullptr) {
      if ((context_ = ZSTD_createDCtx()) == nullptr) return out_of_memory();
      ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, static_cast<int>(kWindowLog));
    }
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
    frame_complete_ = false;
    return {};
  }

  Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                   bool input_ended) override {
    if (in.empty() && input_ended && frame_complete_) return Step{0, 0, true};
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    std::size_t rc = ZSTD_decompressStream(context_, &output, &input);
    if (ZSTD_isError(rc)) {
      switch (ZSTD_getErrorCode(rc)) {
        case ZSTD_error_memory_allocation:
          return out_of_memory();
        case ZSTD_error_frameParameter_windowTooLarge:
          return over_window_limit(format(), "window");
        default:
          return corrupt(format(), ZSTD_getErrorName(rc));
      }
    }
    frame_complete_ = rc == 0;
    bool ended = frame_complete_ && input.pos == in.size() && input_ended;
    return Step{input.pos, output.pos, ended};
  }

 private:
  ZSTD_DCtx* context_ = nullptr;
  bool frame_complete_ = false;
};

// Adapts the inflater, which pulls input through a callback without arguments, to read, which is
// handed the input on each call. The callback goes through input_, so read must set input_ before
// it runs the inflater. The callback also captures this, so the object must stay at one address,
// as it does behind make_decoder's unique_ptr.
class Deflate64Decoder final : public StreamDecoder {
 public:
  Status start(std::uint64_t) override {
    input_ = nullptr;
    inflater_.reset([this] { return input_->next(); });
    return {};
  }
  Result<std::size_t> read(RawInput& input, std::span<std::uint8_t> out) override {
    input_ = &input;
    return inflater_.read(out);
  }

 private:
  RawInput* input_ = nullptr;
  Deflate64Inflater inflater_{nullptr};
};

// The methods handled here must match the list in ContentDecoders::decodes. Null means the method
// is unknown, and ContentDecoders::start turns that into an error.
std::unique_ptr<StreamDecoder> make_decoder(std::uint16_t method) {
  switch (method) {
    case kStored:
      return std::make_unique<StoredDecoder>();
    case kDeflate:
      return make_inflate_decoder();
    case kDeflate64:
      return std::make_unique<Deflate64Decoder>();
    case kBzip2:
      return std::make_unique<Bzip2Decoder>();
    case kLzma:
      return std::make_unique<LzmaDecoder>();
    case kZstandard:
      return std::make_unique<ZstdDecoder>();
    case kXz:
      return std::make_unique<XzDecoder>();
    default:
      return nullptr;
  }
}

bool memory_set_by_data(std::uint16_t method) {
  return method == kBzip2 || method == kLzma || method == kZstandard || method == kXz;
}

}  // namespace

Result<std::span<const std::uint8_t>> RawInput::next() {
  auto count = reader_(buffer_);
  if (!count) return fail(count.error());
  // The piece is a view of the shared buffer, which the next call overwrites. A count of 0 gives
  // the empty piece that marks the end.
  return std::span<const std::uint8_t>(buffer_.data(), *count);
}

ContentDecoders::ContentDecoders()
    : input_buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kInputBufferSize)) {}
ContentDecoders::~ContentDecoders() = default;

bool ContentDecoders::decodes(std::uint16_t method) {
  constexpr std::uint16_t kMethods[] = {kStored, kDeflate,   kDeflate64, kBzip2,
                                        kLzma,   kZstandard, kXz};
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

Status ContentDecoders::start(std::uint16_t method, std::uint64_t size, RawInput::Reader reader) {
  current_ = nullptr;
  // A decoder whose memory the data sets (dictionaries, windows, bzip2's blocks) is let go once an
  // entry of another method comes, so that a thread holds at most one of them.
  std::erase_if(decoders_, [method](const auto& pair) {
    return pair.first != method && memory_set_by_data(pair.first);
  });
  auto known = std::find_if(decoders_.begin(), decoders_.end(),
                            [method](const auto& pair) { return pair.first == method; });
  if (known == decoders_.end()) {
    auto decoder = make_decoder(method);
    if (!decoder) return fail(unsupported_archive_text("Compression method not supported"));
    decoders_.emplace_back(method, std::move(decoder));
    known = decoders_.end() - 1;
  }
  input_ = std::make_unique<RawInput>(std::span(input_buffer_.get(), kInputBufferSize),
                                      std::move(reader));
  if (auto ok = known->second->start(size); !ok) return ok;
  current_ = known->second.get();
  return {};
}

Result<std::size_t> ContentDecoders::read(std::span<std::uint8_t> out) {
  return current_->read(*input_, out);
}

}  // namespace kavelo::zip
