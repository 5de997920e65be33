/*
 * Checks the token length limit, which is counted in UTF-16 code units, and the texts made from
 * Windows error codes. Both rules are called directly with plain values, so no credential store is
 * needed.
 */
#include "credentials/token_rules.h"

#include <gtest/gtest.h>

namespace kavelo::credentials {
namespace {

TEST(TokenRules, LimitCountsUtf16CodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two code units
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xED\x95\x9C"), 1u);  // 한
  EXPECT_EQ(utf16_length(emoji), 2u);
  EXPECT_FALSE(too_long_error(std::string(1280, 'a')));
  // The limit of 2560 is in bytes of UTF-16: 1280 units of two bytes fit, 1281 units need 2562.
  EXPECT_EQ(*too_long_error(std::string(1281, 'a')),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  std::string pairs;
  // 640 emoji of two units each make exactly 1280 units, so one more letter is refused.
  for (int i = 0; i < 640; ++i) pairs += emoji;
  EXPECT_FALSE(too_long_error(pairs));
  EXPECT_TRUE(too_long_error(pairs + "a"));
}

TEST(TokenRules, WindowsErrorTexts) {
  // This code yields no error text, unlike the others below.
  EXPECT_FALSE(windows_credential_error(1168));
  EXPECT_EQ(*windows_credential_error(1312),
            "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_EQ(*windows_credential_error(87),
            "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER");
  EXPECT_EQ(*windows_credential_error(1004),
            "Platform secure storage failure: Windows ERROR_INVALID_FLAGS");
  EXPECT_EQ(*windows_credential_error(2202),
            "Platform secure storage failure: Windows ERROR_BAD_USERNAME");
  // A code without a known name is reported by its number.
  EXPECT_EQ(*windows_credential_error(5), "Platform secure storage failure: Windows error code 5");
}

}  // namespace
}  // namespace kavelo::credentials
