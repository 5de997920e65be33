#pragma once
// Decoding of entry content by compression method: stored (0), Deflate (8), Deflate64 (9),
// bzip2 (12), LZMA (14), Zstandard (93) and XZ (95). Raw bytes are pulled through one fixed input
// buffer and decoded into whatever output piece the caller offers, so no entry is ever held whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavelo::zip {

std::string io_error_text(std::string_view detail);
std::string invalid_archive_text(std::string_view detail);
std::string unsupported_archive_text(std::string_view detail);

// Hands out the raw bytes of one entry, piece by piece, through a buffer it owns.
class RawInput {
 public:
  // Reads raw bytes into the front of its argument; answers how many, 0 at the end of the raw data.
  using Reader = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

  RawInput(std::span<std::uint8_t> buffer, Reader reader)
      : buffer_(buffer), reader_(std::move(reader)) {}

  // The next piece; empty once the raw data has ended. A piece stays valid until the next call.
  Result<std::span<const std::uint8_t>> next();
  // Reads straight into `out`, for content that is stored as it is.
  Result<std::size_t> read_into(std::span<std::uint8_t> out) { return reader_(out); }

 private:
  std::span<std::uint8_t> buffer_;
  Reader reader_;
};

// Decodes one method's compressed stream.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Prepares for a new entry whose content is `size` bytes long.
  virtual Status start(std::uint64_t size) = 0;
  // Fills the front of `out` (never empty) and answers how many bytes; 0 once the compressed
  // stream has ended.
  virtual Result<std::size_t> read(RawInput& input, std::span<std::uint8_t> out) = 0;
};

// Keeps one decoder per method and the input buffer, reused from entry to entry.
class ContentDecoders {
 public:
  ContentDecoders();
  ~ContentDecoders();

  static bool decodes(std::uint16_t method);

  // Starts decoding an entry compressed with `method` whose content is `size` bytes long.
  Status start(std::uint16_t method, std::uint64_t size, RawInput::Reader reader);
  // Next content bytes; 0 once the compressed stream has ended.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  std::unique_ptr<std::uint8_t[]> input_buffer_;
  std::vector<std::pair<std::uint16_t, std::unique_ptr<StreamDecoder>>> decoders_;
  StreamDecoder* current_ = nullptr;
  std::unique_ptr<RawInput> input_;
};

}  // namespace kavelo::zip
