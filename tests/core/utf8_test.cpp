#include "core/utf8.h"

#include <gtest/gtest.h>

#include "core/os_error.h"

namespace kavelo {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii longer than eight bytes", true},
      {"\xed\x95\x9c\xea\xb8\x80", true},  // 한글
      {"\xf0\x9f\x98\x80", true},          // outside the Basic Multilingual Plane
      {"\xc0\xaf", false},                 // overlong "/"
      {"\xed\xa0\x80", false},             // a surrogate
      {"\xf4\x90\x80\x80", false},         // above U+10FFFF
      {"abc\xe2\x82", false},              // cut short
      {"\x80", false},                     // lone continuation byte
      {std::string("a\0b", 3), true},      // NUL is a valid character
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(OsError, SystemMessageThenCode) {
  EXPECT_EQ(describe_os_error(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kavelo
