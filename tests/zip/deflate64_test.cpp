#include "zip/deflate64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zip_fixtures.h"

namespace kavelo::zip {
namespace {

// Writes a Deflate bit stream by hand: fields least significant bit first, Huffman codes most
// significant bit first, as the format has it.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) push((value >> i) & 1);
  }
  void code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) push((code >> i) & 1);
  }
  // A symbol of the fixed literal/length code.
  void fixed_symbol(unsigned symbol) {
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    code(0xc0 + symbol - 280, 8);
  }
  void stored_block(const std::string& data, bool final) {
    bits(final ? 1 : 0, 1);
    bits(0, 2);
    used_ = 0;  // the length fields start at the next byte boundary
    bits(static_cast<std::uint32_t>(data.size()), 16);
    bits(static_cast<std::uint32_t>(~data.size()) & 0xffff, 16);
    bytes_ += data;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void push(unsigned bit) {
    if (used_ == 0) bytes_ += '\0';
    if (bit) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  unsigned used_ = 0;
};

// Inflates `stream`, handing it over in pieces of `in_piece` bytes and asking for output in
// pieces of `out_piece` bytes.
Result<std::string> inflate64(const std::string& stream, std::size_t in_piece,
                              std::size_t out_piece) {
  std::size_t offset = 0;
  Deflate64Inflater inflater([&]() -> Result<std::span<const std::uint8_t>> {
    std::size_t count = std::min(in_piece, stream.size() - offset);
    std::span<const std::uint8_t> piece(
        reinterpret_cast<const std::uint8_t*>(stream.data()) + offset, count);
    offset += count;
    return piece;
  });
  std::string out;
  std::vector<std::uint8_t> buffer(out_piece);
  for (;;) {
    auto count = inflater.read(buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
}

// A final fixed-code block: one literal, then matches whose lengths need code 285 with its 16
// extra bits, the last one longer than the whole window.
std::string long_match_stream() {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_symbol('a');
  w.fixed_symbol(285);
  w.bits(1000 - 3, 16);
  w.code(0, 5);  // distance 1
  w.fixed_symbol(285);
  w.bits(65538 - 3, 16);
  w.code(0, 5);
  w.fixed_symbol(256);
  return w.bytes();
}

// A stored block of 60000 bytes, then matches that reach back with distance codes 31 and 30.
std::string far_distance_stream(const std::string& stored) {
  BitWriter w;
  w.stored_block(stored, false);
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_symbol(279);  // length 99 + 1 extra bit pattern: 4 bits
  w.bits(1, 4);         // length 100
  w.code(31, 5);
  w.bits(5, 14);        // distance 49153 + 5
  w.fixed_symbol(264);  // length 10
  w.code(30, 5);
  w.bits(7, 14);  // distance 32769 + 7
  w.fixed_symbol(256);
  return w.bytes();
}

TEST(Deflate64Inflater, LengthCode285CarriesSixteenExtraBits) {
  auto out = inflate64(long_match_stream(), 1 << 16, 1 << 20);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string(1 + 1000 + 65538, 'a'));
}

TEST(Deflate64Inflater, DistanceCodes30And31ReachIntoTheWholeWindow) {
  std::string stored = test::random_content(60000, 7);
  std::string expected = stored;
  expected += expected.substr(expected.size() - 49158, 100);
  expected += expected.substr(expected.size() - 32776, 10);
  auto out = inflate64(far_distance_stream(stored), 1 << 16, 1 << 20);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, expected);
}

TEST(Deflate64Inflater, AnyInputAndOutputPiecesGiveTheSameBytes) {
  std::string stored = test::random_content(60000, 3);
  for (const std::string& stream : {long_match_stream(), far_distance_stream(stored)}) {
    auto whole = inflate64(stream, stream.size(), 1 << 20);
    ASSERT_TRUE(whole) << whole.error();
    for (auto [in_piece, out_piece] :
         {std::pair<std::size_t, std::size_t>{1, 7}, {3, 1}, {4096, 65536}, {1, 100000}}) {
      auto pieces = inflate64(stream, in_piece, out_piece);
      ASSERT_TRUE(pieces) << pieces.error();
      EXPECT_TRUE(*pieces == *whole) << in_piece << "/" << out_piece;
    }
  }
}

TEST(Deflate64Inflater, CorruptStreamsAreRefusedWithTheirReason) {
  BitWriter bad_type;
  bad_type.bits(1, 1);
  bad_type.bits(3, 2);

  BitWriter too_far;  // one literal, then a match reaching two bytes back
  too_far.bits(1, 1);
  too_far.bits(1, 2);
  too_far.fixed_symbol('x');
  too_far.fixed_symbol(257);
  too_far.code(1, 5);
  too_far.fixed_symbol(256);

  std::string truncated = long_match_stream();
  truncated.resize(truncated.size() - 2);

  std::string bad_stored("\x01\x05\x00\x05\x00hello", 10);  // length 5, complement not ~5

  const std::pair<std::string, std::string> cases[] = {
      {bad_type.bytes(), "invalid block type"}, {too_far.bytes(), "distance too far back"},
      {truncated, "unexpected end of data"},    {bad_stored, "stored block length mismatch"},
      {"", "unexpected end of data"},
  };
  for (const auto& [stream, reason] : cases) {
    auto out = inflate64(stream, 1, 4096);
    ASSERT_FALSE(out) << reason;
    EXPECT_EQ(out.error(), "invalid Zip archive: corrupt Deflate64 data: " + reason);
  }
}

TEST(Deflate64Inflater, InputErrorsArePassedOnUnchanged) {
  Deflate64Inflater inflater(
      []() -> Result<std::span<const std::uint8_t>> { return fail("i/o error: gone"); });
  std::vector<std::uint8_t> out(16);
  auto count = inflater.read(out);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "i/o error: gone");
}

}  // namespace
}  // namespace kavelo::zip
