/*
 * Checks that version texts are read into a normal form or refused, and that two parsed versions
 * are ranked correctly. `parse_version` is tested first by itself; the ordering tests then pass
 * its results to `compare_precedence`. Build metadata is kept in the text but has no say in the
 * ranking.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace kavelo::update {
namespace {

// Any run of leading lower-case `v` is dropped and the rest is kept as written. The largest number
// taken is 18446744073709551615, the top of an unsigned 64-bit integer.
TEST(Semver, ReadsVersionsInNormalForm) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.2.3", "1.2.3"},
      {"vvv0.0.0", "0.0.0"},
      {"1.0.0-rc.1+build.7", "1.0.0-rc.1+build.7"},
      {"1.0.0-0.3.7", "1.0.0-0.3.7"},
      {"1.0.0-x-y.--", "1.0.0-x-y.--"},
      {"1.0.0+001", "1.0.0+001"},  // build identifiers may have leading zeros
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    auto version = parse_version(c.text);
    ASSERT_TRUE(version) << c.text << ": " << version.error();
    EXPECT_EQ(version->text(), c.normal);
  }
}

// Number parts and numeric pre-release identifiers may not have leading zeros, surrounding spaces
// are not trimmed, and a capital `V` is no prefix. 18446744073709551616 is one past the 64-bit
// limit and must be refused, not wrapped to 0.
TEST(Semver, RefusesMalformedVersions) {
  for (const char* text : {"",
                           "v",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3+",
                           "1.2.3+a_b",
                           " 1.2.3",
                           "1.2.3 ",
                           "V1.2.3",
                           "1.2.-3",
                           "+1.2.3",
                           "18446744073709551616.0.0",
                           "1.2.3-é"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
}

// Numeric identifiers compare as numbers (2 before 10) and rank below words, a longer list beats
// its own beginning (`alpha` before `alpha.1`), and a release beats its pre-releases.
TEST(Semver, OrdersByPrecedence) {
  // Each entry ranks strictly below the next.
  const char* ascending[] = {
      "0.9.99",       "1.0.0-0",       "1.0.0-2",          "1.0.0-10",
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.1",        "1.9.0",         "1.10.0",           "2.0.0",
      "10.0.0",
  };
  // Compares neighbours in both directions, so a new entry must go in at its exact rank.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_version(ascending[i]);
    auto higher = parse_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater);
  }
}

// Equal here means equal rank, not equal text: `1.0.0+a` and `1.0.0+b` keep different texts.
TEST(Semver, IgnoresBuildMetadataAndLeadingV) {
  for (auto [a, b] : {std::pair{"1.0.0+a", "1.0.0+b"}, std::pair{"v2.1.0", "2.1.0"},
                      std::pair{"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    EXPECT_EQ(compare_precedence(*parse_version(a), *parse_version(b)), std::strong_ordering::equal)
        << a << " = " << b;
  }
}

}  // namespace
}  // namespace kavelo::update
