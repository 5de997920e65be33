#include "core/json_text.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace kavelo {
namespace {

std::string laid_out(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonText, StringsComeOutExactlyAsADumpWritesThem) {
  // Every ASCII byte alone and between other text, then whole lines as workers print them.
  std::vector<std::string> cases;
  // Long text is scanned eight bytes at a time: the byte also sits at every place of such a
  // block, beside text that needs no escape and beside non-ASCII text.
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string alone(1, static_cast<char>(byte));
    cases.push_back(alone);
    cases.push_back("a" + alone + "bc");
    for (std::size_t at = 0; at < 9; ++at) {
      cases.push_back(std::string(at, 'p') + alone + "0123456789abcdefg");
      cases.push_back(std::string(at, 'p') + alone + "\xC3\xA9\xC3\xA9 plain text \x01" + alone);
    }
  }
  cases.insert(cases.end(), {"", "plain line", "tab\there \"quoted\" back\\slash",
                             "\x1b[31mred\x1b[0m", "trailing CR\r", "한국어 \xF0\x9F\x98\x80 emoji",
                             "\x7f del stays", "</script>", "\xE2\x80\xA8 line separator"});
  for (const auto& text : cases) {
    EXPECT_EQ(laid_out(text), Json(text).dump()) << Json(text).dump();
  }
}

TEST(JsonText, TextCheckedAsItIsLaidOutIsLaidOutOnlyWhenItIsUtf8) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain", true},
      {"\"esc\" \x01 \xC3\xA9 \xED\x9F\xBF \xF4\x8F\xBF\xBF", true},
      {std::string(33, 'a') + "\xEA\xB0\x80" + std::string(17, '\\'), true},
      {"\xFF", false},
      {"\xC3", false},                                // cut short
      {"\xC0\xAF", false},                            // overlong
      {"\xED\xA0\x80", false},                        // a surrogate
      {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
      {std::string(31, 'a') + "\x80" + "\n", false},  // found by the sixteen-byte scan
      {"ok \xC3\xA9\t then \xC3\x28", false},
  };
  for (const auto& [text, valid] : cases) {
    std::string out = "kept";
    EXPECT_EQ(append_json_string_if_utf8(out, text), valid) << testing::PrintToString(text);
    EXPECT_EQ(out, valid ? "kept" + Json(text).dump() : "kept") << testing::PrintToString(text);
  }
}

TEST(JsonText, EventTextIsTheDumpOfTheEventObject) {
  Json payload = {{"id", "m"}, {"stream", "stdout"}, {"line", "x\ny"}};
  Json event = {{"event", "module-log"}, {"payload", payload}};
  std::string out = "kept ";
  append_event_text(out, "module-log", payload.dump());
  EXPECT_EQ(out, "kept " + event.dump());
  out = "kept ";
  append_event_after_head(out, event_text_head("module-log"), payload.dump());
  EXPECT_EQ(out, "kept " + event.dump());
}

}  // namespace
}  // namespace kavelo
