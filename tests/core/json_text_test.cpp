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

TEST(JsonText, EventTextIsTheDumpOfTheEventObject) {
  Json payload = {{"id", "m"}, {"stream", "stdout"}, {"line", "x\ny"}};
  Json event = {{"event", "module-log"}, {"payload", payload}};
  std::string out = "kept ";
  append_event_text(out, "module-log", payload.dump());
  EXPECT_EQ(out, "kept " + event.dump());
}

}  // namespace
}  // namespace kavelo
