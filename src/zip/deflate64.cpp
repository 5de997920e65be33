/*
 * Inflates a Deflate64 stream piece by piece into buffers of whatever size the caller passes.
 * Input flows from the pull callback through a bit buffer, which is filled from the low end, to
 * the block headers, code tables and symbols. read() is a state machine: block header, then stored
 * or compressed data, then the next header, until the final block is done. Output from both kinds
 * of block also enters a 64 KiB ring window, indexed by the total output count, from which later
 * matches copy. State is kept between calls, so a block or match may span several reads.
 */
#include "zip/deflate64.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "zip/piece_decoder.h"
#include "zip/zip_decoders.h"

namespace kavelo::zip {

namespace {

constexpr std::size_t kWindowSize = 65536;
// Works as a modulo because the window size is a power of two.
constexpr std::size_t kWindowMask = kWindowSize - 1;
constexpr unsigned kMaxCodeLength = 15;
// A dynamic block can announce up to 31 + 257 = 288 of these, so the count must be checked; its
// distance count tops out at 31 + 1 = 32, which is the full set.
constexpr unsigned kLiteralSymbols = 286;
constexpr unsigned kDistanceSymbols = 32;

// Length codes 257 to 285; code 285 is where Deflate64 differs from Deflate (16 extra bits).
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
// The last code takes 16 bits on top of base 3, so one match can run from 3 to 65538 bytes, longer
// than the window itself.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0 to 31; codes 30 and 31 reach back into the 64 KiB window.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// The farthest reach is 49153 + 16383 = 65536, exactly the window size.
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends its code-length lengths. The list may stop early, and
// symbols it does not reach keep length 0.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

std::unexpected<std::string> corrupt(std::string_view detail) {
  return zip::corrupt("Deflate64", detail);
}

// Huffman codes are sent with their top bit first, while the bit buffer delivers the first bit
// lowest. Reversal turns 110 into 011, so a code can index a table directly.
unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
  return reversed;
}

// Canonical Huffman codes from code lengths. An over-subscribed set is refused; an incomplete one
// is accepted, its unused slots failing only if the data reaches them.
Status build_table(std::span<const std::uint8_t> lengths, Deflate64Inflater::Table& table) {
  std::array<unsigned, kMaxCodeLength + 1> counts{};
  unsigned longest = 0;
  for (auto length : lengths) {
    ++counts[length];
    longest = std::max<unsigned>(longest, length);
  }
  // Symbols with length 0 have no code and must not shift the first code of length 1.
  counts[0] = 0;
  int left = 1;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    // `left` is the number of unused codes at this length. Lengths 1, 2, 2 give 1 and then 0, a
    // complete set; a negative value means two codes would collide.
    left = (left << 1) - static_cast<int>(counts[length]);
    if (left < 0) return corrupt("over-subscribed code lengths");
  }
  std::array<unsigned, kMaxCodeLength + 1> next_code{};
  unsigned code = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    // The first code of a length follows the last shorter one, doubled. Lengths 1, 2, 2 give the
    // codes 0, 10 and 11.
    code = (code + counts[length - 1]) << 1;
    next_code[length] = code;
  }
  // At least one bit, so a set with no codes still gets a table; its slots stay 0, which decode()
  // reports as an invalid code.
  table.bits = std::max(longest, 1u);
  table.slots.assign(std::size_t{1} << table.bits, 0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    unsigned length = lengths[symbol];
    if (length == 0) continue;
    unsigned first = reverse_bits(next_code[length]++, length);
    // A code shorter than the index fills every slot whose low bits match it. In a 2-bit table,
    // code 0 of length 1 takes slots 0 and 2.
    for (std::size_t slot = first; slot < table.slots.size(); slot += std::size_t{1} << length) {
      // The length, at most 15, fits in the low four bits, and a used slot is never 0 because its
      // length is not.
      table.slots[slot] = static_cast<std::uint32_t>(symbol << 4 | length);
    }
  }
  return {};
}

const Deflate64Inflater::Table& fixed_literals() {
  static const Deflate64Inflater::Table table = [] {
    // All 288 symbols are needed to give the codes their fixed values. The last two, 286 and 287,
    // have codes but no meaning, and read() refuses them.
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    Deflate64Inflater::Table built;
    (void)build_table(lengths, built);
    return built;
  }();
  return table;
}

const Deflate64Inflater::Table& fixed_distances() {
  static const Deflate64Inflater::Table table = [] {
    std::array<std::uint8_t, kDistanceSymbols> lengths{};
    // All 32 five-bit codes are usable here, since Deflate64 gives 30 and 31 a distance as well.
    lengths.fill(5);
    Deflate64Inflater::Table built;
    (void)build_table(lengths, built);
    return built;
  }();
  return table;
}

}  // namespace

Deflate64Inflater::Deflate64Inflater(Pull pull) : window_(kWindowSize) {
  reset(std::move(pull));
}

// Prepares the object for a new stream while keeping the window's memory. Old window bytes need no
// clearing: with `total_out_` at 0, the distance check in read() refuses any match that reaches
// behind the new stream's start.
void Deflate64Inflater::reset(Pull pull) {
  pull_ = std::move(pull);
  piece_ = {};
  piece_pos_ = 0;
  input_ended_ = false;
  bit_buffer_ = 0;
  bit_count_ = 0;
  state_ = State::kBlockHeader;
  final_block_ = false;
  stored_left_ = 0;
  copy_left_ = 0;
  copy_distance_ = 0;
  total_out_ = 0;
  literal_table_ = nullptr;
  distance_table_ = nullptr;
}

// Returns true when at least one unread byte is ready and false at the end of input. An empty
// piece marks that end, and it is remembered so that pull_ is not called again.
Result<bool> Deflate64Inflater::refill_piece() {
  while (piece_pos_ == piece_.size()) {
    if (input_ended_) return false;
    auto piece = pull_();
    if (!piece) return fail(piece.error());
    piece_ = *piece;
    piece_pos_ = 0;
    if (piece_.empty()) input_ended_ = true;
  }
  return true;
}

Status Deflate64Inflater::need_bits(unsigned count) {
  while (bit_count_ < count) {
    auto more = refill_piece();
    if (!more) return fail(more.error());
    if (!*more) return corrupt("unexpected end of data");
    // New bytes go above the bits already held. The largest request in this file is 32, so the
    // buffer stays well within 64 bits.
    bit_buffer_ |= std::uint64_t{piece_[piece_pos_++]} << bit_count_;
    bit_count_ += 8;
  }
  return {};
}

// The caller must already have secured `count` bits, as nothing is checked here. A count of 0
// yields 0, which codes without extra bits rely on.
unsigned Deflate64Inflater::take_bits(unsigned count) {
  auto value = static_cast<unsigned>(bit_buffer_ & ((std::uint64_t{1} << count) - 1));
  bit_buffer_ >>= count;
  bit_count_ -= count;
  return value;
}

Result<unsigned> Deflate64Inflater::decode(const Table& table) {
  // The last code of a stream may be shorter than the table's index: use what is there.
  while (bit_count_ < table.bits) {
    auto more = refill_piece();
    if (!more) return fail(more.error());
    if (!*more) break;
    bit_buffer_ |= std::uint64_t{piece_[piece_pos_++]} << bit_count_;
    bit_count_ += 8;
  }
  std::uint32_t slot = table.slots[bit_buffer_ & ((std::uint64_t{1} << table.bits) - 1)];
  unsigned length = slot & 15;
  if (length == 0) return corrupt("invalid code");
  // Near the end of input the missing high bits read as zero and may complete a code by chance;
  // this rejects a code longer than the bits really present.
  if (length > bit_count_) return corrupt("unexpected end of data");
  take_bits(length);
  return slot >> 4;
}

Status Deflate64Inflater::read_block_header() {
  if (auto ok = need_bits(3); !ok) return ok;
  // Only records that this is the last block. It takes effect when read() comes back for another
  // header after the block's data.
  final_block_ = take_bits(1) == 1;
  switch (take_bits(2)) {
    case 0:
      return start_stored_block();
    case 1:
      literal_table_ = &fixed_literals();
      distance_table_ = &fixed_distances();
      state_ = State::kCompressed;
      return {};
    case 2:
      return read_dynamic_tables();
    default:
      return corrupt("invalid block type");
  }
}

Status Deflate64Inflater::read_dynamic_tables() {
  if (auto ok = need_bits(14); !ok) return ok;
  // These three fields use the 14 bits just secured. The last is at most 15 + 4 = 19, the size of
  // the order table.
  unsigned literal_count = take_bits(5) + 257;
  unsigned distance_count = take_bits(5) + 1;
  unsigned code_length_count = take_bits(4) + 4;
  if (literal_count > kLiteralSymbols) return corrupt("too many length or literal symbols");

  std::array<std::uint8_t, 19> code_length_lengths{};
  for (unsigned i = 0; i < code_length_count; ++i) {
    if (auto ok = need_bits(3); !ok) return ok;
    code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take_bits(3));
  }
  Table code_lengths;
  if (auto ok = build_table(code_length_lengths, code_lengths); !ok) return ok;

  // Both sets of lengths are read as one sequence, because a repeat may begin in the literal
  // lengths and run on into the distance lengths.
  std::vector<std::uint8_t> lengths(literal_count + distance_count, 0);
  for (std::size_t i = 0; i < lengths.size();) {
    auto symbol = decode(code_lengths);
    if (!symbol) return fail(symbol.error());
    if (*symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (*symbol == 16) {
      if (i == 0) return corrupt("repeated code length without a previous one");
      value = lengths[i - 1];
      if (auto ok = need_bits(2); !ok) return ok;
      repeat = 3 + take_bits(2);
    } else if (*symbol == 17) {
      if (auto ok = need_bits(3); !ok) return ok;
      // Symbols 17 and 18 repeat zero: 17 covers 3 to 10 entries with three bits, 18 covers 11 to
      // 138 with seven.
      repeat = 3 + take_bits(3);
    } else {
      if (auto ok = need_bits(7); !ok) return ok;
      repeat = 11 + take_bits(7);
    }
    // Must come before the fill, which would otherwise write past the end of the vector.
    if (i + repeat > lengths.size()) return corrupt("too many code lengths");
    std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), repeat, value);
    i += repeat;
  }
  // Without a code for symbol 256 the block could not end.
  if (lengths[256] == 0) return corrupt("missing end-of-block code");

  std::span<const std::uint8_t> all(lengths);
  if (auto ok = build_table(all.first(literal_count), dynamic_literals_); !ok) return ok;
  if (auto ok = build_table(all.subspan(literal_count), dynamic_distances_); !ok) return ok;
  literal_table_ = &dynamic_literals_;
  distance_table_ = &dynamic_distances_;
  state_ = State::kCompressed;
  return {};
}

Status Deflate64Inflater::start_stored_block() {
  // Bits arrive in whole bytes, so the remainder is what is left of the current byte. With 13 bits
  // held, 5 are dropped and the next full byte is kept.
  take_bits(bit_count_ % 8);
  if (auto ok = need_bits(32); !ok) return ok;
  unsigned length = take_bits(16);
  unsigned complement = take_bits(16);
  // The second field is the first with its bits inverted: length 5 must come with 0xFFFA. Length 0
  // is accepted and leads straight to the next header.
  if (length != (~complement & 0xffffu)) return corrupt("stored block length mismatch");
  stored_left_ = length;
  state_ = State::kStored;
  return {};
}

void Deflate64Inflater::remember(const std::uint8_t* data, std::size_t count) {
  // Only the last 64 KiB can be reached later. The skipped bytes still count in `total_out_`, so
  // that window positions stay in step with the output.
  if (count > kWindowSize) {
    data += count - kWindowSize;
    total_out_ += count - kWindowSize;
    count = kWindowSize;
  }
  std::size_t at = total_out_ & kWindowMask;
  // Splits the copy where the ring wraps: 10 bytes at position 65530 put 6 at the end and 4 at the
  // start. Without a wrap the second copy has size 0.
  std::size_t first = std::min(count, kWindowSize - at);
  std::memcpy(window_.data() + at, data, first);
  std::memcpy(window_.data(), data + first, count - first);
  total_out_ += count;
}

Result<std::size_t> Deflate64Inflater::copy_stored(std::span<std::uint8_t> out) {
  std::size_t written = 0;
  // Whole bytes already taken into the bit buffer come first.
  while (stored_left_ > 0 && written < out.size() && bit_count_ >= 8) {
    out[written++] = static_cast<std::uint8_t>(take_bits(8));
    --stored_left_;
  }
  while (stored_left_ > 0 && written < out.size()) {
    auto more = refill_piece();
    if (!more) return fail(more.error());
    if (!*more) return corrupt("unexpected end of data");
    std::size_t count =
        std::min({std::size_t{stored_left_}, out.size() - written, piece_.size() - piece_pos_});
    std::memcpy(out.data() + written, piece_.data() + piece_pos_, count);
    piece_pos_ += count;
    written += count;
    stored_left_ -= static_cast<std::uint32_t>(count);
  }
  // Stored bytes go straight to the caller's buffer, so they are added to the window here for
  // matches in later blocks.
  remember(out.data(), written);
  return written;
}

// Fills `out` completely unless the stream ends first, so a short count, or 0 for a non-empty
// buffer, means the end. A full buffer does not: the end-of-block code may still be unread until
// the next call.
Result<std::size_t> Deflate64Inflater::read(std::span<std::uint8_t> out) {
  std::size_t produced = 0;
  while (produced < out.size()) {
    // A match cut short by a full buffer is finished before any new symbol is decoded, since the
    // bits that follow belong to what comes after it.
    if (copy_left_ > 0) {
      std::size_t count = std::min<std::size_t>(copy_left_, out.size() - produced);
      for (std::size_t i = 0; i < count; ++i) {
        // Copying byte by byte lets a match overlap its own output: distance 1 repeats the last
        // byte. At distance 65536 source and target are the same slot, so it must be read before
        // it is written.
        std::uint8_t byte = window_[(total_out_ - copy_distance_) & kWindowMask];
        window_[total_out_ & kWindowMask] = byte;
        ++total_out_;
        out[produced++] = byte;
      }
      copy_left_ -= static_cast<std::uint32_t>(count);
      continue;
    }
    switch (state_) {
      case State::kDone:
        return produced;
      case State::kBlockHeader:
        if (final_block_) {
          state_ = State::kDone;
        } else if (auto ok = read_block_header(); !ok) {
          return fail(ok.error());
        }
        break;
      case State::kStored: {
        if (stored_left_ == 0) {
          state_ = State::kBlockHeader;
          break;
        }
        auto copied = copy_stored(out.subspan(produced));
        if (!copied) return fail(copied.error());
        produced += *copied;
        break;
      }
      case State::kCompressed: {
        auto symbol = decode(*literal_table_);
        if (!symbol) return fail(symbol.error());
        if (*symbol < 256) {
          auto byte = static_cast<std::uint8_t>(*symbol);
          window_[total_out_ & kWindowMask] = byte;
          ++total_out_;
          out[produced++] = byte;
          break;
        }
        if (*symbol == 256) {
          state_ = State::kBlockHeader;
          break;
        }
        unsigned index = *symbol - 257;
        // Symbols 286 and 287 from the fixed table give 29 and 30 here, past the last length code.
        if (index >= kLengthBase.size()) return corrupt("invalid length code");
        if (auto ok = need_bits(kLengthExtra[index]); !ok) return fail(ok.error());
        std::uint32_t length = kLengthBase[index] + take_bits(kLengthExtra[index]);
        auto distance_symbol = decode(*distance_table_);
        if (!distance_symbol) return fail(distance_symbol.error());
        if (*distance_symbol >= kDistanceBase.size()) return corrupt("invalid distance code");
        if (auto ok = need_bits(kDistanceExtra[*distance_symbol]); !ok) return fail(ok.error());
        std::uint32_t distance =
            kDistanceBase[*distance_symbol] + take_bits(kDistanceExtra[*distance_symbol]);
        // Refuses a match that starts before the first output byte, where the window holds nothing
        // from this stream.
        if (distance > total_out_) return corrupt("distance too far back");
        // Only sets up the copy; the top of the loop carries it out, in this call or over later
        // ones.
        copy_left_ = length;
        copy_distance_ = distance;
        break;
      }
    }
  }
  return produced;
}

}  // namespace kavelo::zip
