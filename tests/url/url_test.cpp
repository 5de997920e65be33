// The parser's failure texts, which the conformance data only marks as failures.
#include "url/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

namespace kavelo::url {
namespace {

// A null base means that the input is parsed on its own. The message is compared whole, not as a
// prefix.
struct FailureCase {
  const char* input;
  const char* base;
  const char* message;
};

TEST(UrlParse, NamesWhatFailed) {
  const FailureCase cases[] = {
      {"inkrider.localhost", nullptr, "relative URL without a base"},
      {"/api", nullptr, "relative URL without a base"},
      {"path", "mailto:someone@example.com", "relative URL with a cannot-be-a-base base"},
      {"http://", nullptr, "empty host"},
      {"https://user@/path", nullptr, "empty host"},
      {"http://:8787/", nullptr, "empty host"},
      {"file://host:1/", nullptr, "invalid domain character"},
      {"http://example.com:65536/", nullptr, "invalid port number"},
      {"http://example.com:80a/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.09/", nullptr, "invalid IPv4 address"},
      {"file://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://[1:2/", nullptr, "invalid IPv6 address"},
      {"http://[::1::]/", nullptr, "invalid IPv6 address"},
      {"http://[::1.2.3.4x]/", nullptr, "invalid IPv6 address"},
      {"http://exa mple.com/", nullptr, "invalid domain character"},
      {"http://exa%3Cmple.com/", nullptr, "invalid domain character"},
      {"custom://exa<mple/", nullptr, "invalid domain character"},
      {"https://\xC2\xAD/", nullptr, "invalid international domain name"},
      {"https://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},
      {"https://a\xE2\x80\xAE"
       "b.example/",
       nullptr, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    // Without a base this holds a placeholder failure, whose value is not touched because a null
    // pointer is passed on the next line. A base given in the table must itself parse, as it is
    // dereferenced there.
    Result<Url> base = c.base ? parse(c.base) : fail("");
    auto parsed = parse(c.input, c.base ? &*base : nullptr);
    ASSERT_FALSE(parsed) << c.input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error(), c.message) << c.input;
  }
}

TEST(UrlParse, RefusesInputOfFourGigabytesWithoutReadingIt) {
  // Address space only: reading any of it would fault, so the refusal must come first.
  constexpr std::size_t kSize = std::size_t{1} << 32;
  // MAP_NORESERVE asks for the range without setting swap aside for it, so the test can map 4 GiB
  // on a small machine.
  void* area = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // The size is exactly 2^32, the first length that no longer fits in 32 bits.
  auto parsed = parse(std::string_view(static_cast<const char*>(area), kSize));
  // Unmapped before the assertions, since a failing ASSERT returns from the test at once.
  munmap(area, kSize);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "URLs more than 4 GB are not supported");
}

TEST(UrlParse, ReadsBytesThatAreNotUtf8AsReplacementCharacters) {
  // FF can never start a UTF-8 sequence and C3 lacks its second byte. Each becomes U+FFFD, whose
  // bytes EF BF BD are then percent-encoded, in the path as well as in the query.
  auto parsed = parse("https://example.com/\xFF?\xC3");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href(), "https://example.com/%EF%BF%BD?%EF%BF%BD");
}

}  // namespace
}  // namespace kavelo::url
