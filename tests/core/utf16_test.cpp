/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, including how the strict and the
 * lossy conversion differ on malformed units.
 */
#include "core/utf16.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

TEST(Utf16, RoundTripsTextInsideAndOutsideTheBasicPlane) {
  const std::string text = "token 한국어 \xF0\x9F\x98\x80 end";
  std::u16string units = utf16_from_utf8(text);
  // The emoji is four bytes in UTF-8 and a surrogate pair, two units, in UTF-16.
  EXPECT_EQ(units, u"token 한국어 \U0001F600 end");
  EXPECT_EQ(utf8_from_utf16(units), text);
  EXPECT_EQ(lossy_utf8_from_utf16(units), text);
}

TEST(Utf16, UnpairedSurrogatesAreRefusedOrReplaced) {
  struct Case {
    std::u16string units;
    std::string lossy;
  };
  const Case cases[] = {
      {std::u16string(u"a") + char16_t(0xD800), "a\xEF\xBF\xBD"},  // high at the end
      {std::u16string(1, char16_t(0xDC00)) + u"b",
       "\xEF\xBF\xBD"
       "b"},  // low alone
      {std::u16string{char16_t(0xD800), u'x'},
       "\xEF\xBF\xBD"
       "x"},  // high, no low after
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed
  };
  for (const auto& c : cases) {
    // The strict conversion gives no text at all, while the lossy one puts U+FFFD for each
    // unpaired unit and keeps the rest.
    EXPECT_EQ(utf8_from_utf16(c.units), std::nullopt);
    EXPECT_EQ(lossy_utf8_from_utf16(c.units), c.lossy);
  }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split because the hex escape would otherwise take the b as a further digit.
  EXPECT_EQ(utf16_from_utf8("a\xFF"
                            "b"),
            u"a\uFFFDb");
  // The explicit length keeps the leading NUL in the text.
  EXPECT_EQ(utf16_from_utf8(std::string("\0z", 2)), std::u16string(u"\0z", 2));
}

}  // namespace
}  // namespace kavelo
