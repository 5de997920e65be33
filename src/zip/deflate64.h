#pragma once
// A streaming inflater for Deflate64 ("enhanced deflate", ZIP method 9). Debian ships no library
// that decodes it (zlib's inflate9 is not built into the packaged zlib), and some archivers choose
// it for large files, so the launcher carries this small decoder of its own.
//
// Deflate64 is Deflate with a 64 KiB window: length code 285 carries 16 extra bits on a base of 3
// (lengths up to 65538), and distance codes 30 and 31 carry 14 extra bits (distances up to 65536).
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/result.h"

namespace kavelo::zip {

class Deflate64Inflater {
 public:
  // Hands out the next piece of compressed input; an empty piece means there is no more. A piece
  // must stay valid until the next call.
  using Pull = std::function<Result<std::span<const std::uint8_t>>()>;

  explicit Deflate64Inflater(Pull pull);

  // Starts over on a new stream.
  void reset(Pull pull);

  // Fills the front of `out` with decompressed bytes and answers how many; fewer than asked only
  // at the end of the stream, and 0 once the final block has ended. Corrupt or truncated input
  // answers an "invalid Zip archive: " description; errors of `pull` are passed on as they are.
  Result<std::size_t> read(std::span<std::uint8_t> out);

  // Huffman decoding table: indexed by the next `bits` input bits, each slot holding a symbol and
  // its code length (0: no code there).
  struct Table {
    std::vector<std::uint32_t> slots;
    unsigned bits = 0;
  };

 private:
  enum class State { kBlockHeader, kStored, kCompressed, kDone };

  Status need_bits(unsigned count);
  unsigned take_bits(unsigned count);
  Result<unsigned> decode(const Table& table);
  Status read_block_header();
  Status read_dynamic_tables();
  Status start_stored_block();
  Result<std::size_t> copy_stored(std::span<std::uint8_t> out);
  // Makes the current piece non-empty; false once the input has ended.
  Result<bool> refill_piece();
  // Adds bytes written in one go to the window.
  void remember(const std::uint8_t* data, std::size_t count);

  Pull pull_;
  std::span<const std::uint8_t> piece_;
  std::size_t piece_pos_ = 0;
  bool input_ended_ = false;
  std::uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;

  State state_ = State::kBlockHeader;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;

  std::vector<std::uint8_t> window_;
  std::uint64_t total_out_ = 0;
  Table dynamic_literals_;
  Table dynamic_distances_;
  const Table* literal_table_ = nullptr;
  const Table* distance_table_ = nullptr;
};

}  // namespace kavelo::zip
