/*
 * Pins down how a stream of bytes becomes lines when it arrives in pieces of any size. A helper
 * feeds the pieces in order to a splitter whose callback collects the lines, then calls finish to
 * flush an unterminated tail. The expected lines must not depend on where the pieces were cut.
 */
#include "modules/runner/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavelo::modules {
namespace {

using Lines = std::vector<std::string>;

Lines split(const std::vector<std::string_view>& pieces) {
  Lines lines;
  // Each line arrives as a view, so it is copied into a string that stays valid after the callback
  // returns.
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (auto piece : pieces) splitter.feed(piece);
  splitter.finish();
  return lines;
}

struct Case {
  std::string bytes;
  Lines lines;
};

TEST(LineSplitter, SameLinesWhereverThePiecesAreCut) {
  // Only one \r directly before \n is dropped: "a\r\r\n" gives "a\r", and "tail\r" keeps its \r
  // because no \n follows.
  const std::vector<Case> cases = {
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"a\r\r\n", {"a\r"}},
      {"\r", {"\r"}},
      {"tail", {"tail"}},
      {"tail\r", {"tail\r"}},
      {"a\nb", {"a", "b"}},
      {"", {}},
      // Bytes pass as they are, whether or not they are text; a character is never cut.
      {"x\n\xff\xfe\ny\n", {"x", "\xff\xfe", "y"}},
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80\n",
       {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"}},
  };
  for (const auto& c : cases) {
    std::string_view bytes = c.bytes;
    EXPECT_EQ(split({bytes}), c.lines) << "whole: " << testing::PrintToString(c.bytes);
    // Cuts at 0 and at the full size add an empty piece; a cut between \r and \n means the \r
    // cannot be judged until the next piece.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      EXPECT_EQ(split({bytes.substr(0, cut), bytes.substr(cut)}), c.lines)
          << testing::PrintToString(c.bytes) << " cut at " << cut;
    }
    std::vector<std::string_view> single_bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) single_bytes.push_back(bytes.substr(i, 1));
    EXPECT_EQ(split(single_bytes), c.lines) << "byte by byte: " << testing::PrintToString(c.bytes);
  }
}

TEST(LineSplitter, LineLongerThanManyReadsIsOneLine) {
  const std::string big(1 << 20, 'x');
  const std::string data = "before\n" + big + "\r\nafter\n";
  std::vector<std::string_view> pieces;
  // The data is 1048591 bytes long, so it makes 129 pieces and the long line touches every one of
  // them.
  for (std::size_t at = 0; at < data.size(); at += 8192) {
    pieces.push_back(std::string_view(data).substr(at, 8192));
  }
  EXPECT_EQ(split(pieces), (Lines{"before", big, "after"}));
}

TEST(LineSplitter, DiscardedPartialLineIsNeverSent) {
  Lines lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  splitter.feed("whole\nhalf");
  splitter.discard_partial();
  // With "half" dropped, this starts a fresh line: "next", not "halfnext".
  splitter.feed("next\nlast");
  splitter.discard_partial();
  splitter.finish();
  EXPECT_EQ(lines, (Lines{"whole", "next"}));
}

}  // namespace
}  // namespace kavelo::modules
