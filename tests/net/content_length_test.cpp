// The one reading of Content-Length: digits only, or with a leading "+" where the caller takes one.
#include "net/content_length.h"

#include <gtest/gtest.h>

namespace kavelo::http {
namespace {

TEST(ContentLength, ReadsUnsignedDecimalsUnderEachRule) {
  constexpr std::optional<std::uint64_t> kNone;
  struct Case {
    const char* text;
    std::optional<std::uint64_t> digits_only;
    std::optional<std::uint64_t> plus_allowed;
  } cases[] = {
      {"0", 0, 0},
      {"12", 12, 12},
      {"007", 7, 7},
      {"+12", kNone, 12},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"+18446744073709551615", kNone, UINT64_MAX},
      {"18446744073709551616", kNone, kNone},
      {"", kNone, kNone},
      {"+", kNone, kNone},
      {"++1", kNone, kNone},
      {"-1", kNone, kNone},
      {"+-1", kNone, kNone},
      {"1.5", kNone, kNone},
      {"12 ", kNone, kNone},
      {" 12", kNone, kNone},
      {"0x10", kNone, kNone},
      {"1,2", kNone, kNone},
      {"ten", kNone, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_content_length(c.text), c.digits_only) << "'" << c.text << "'";
    EXPECT_EQ(read_content_length(c.text, LengthSign::kPlusAllowed), c.plus_allowed)
        << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace kavelo::http
