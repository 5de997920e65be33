#include "update/manifest.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "update/platform.h"

namespace kavelo::update {
namespace {

constexpr const char* kUrl = "https://updates.example/kavelo-0.2.0";

// Goes through `dump()` so that the parser under test sees text, just as it does in the tests that
// call `parse_manifest` themselves.
Result<Release> parse(const Json& manifest) {
  return parse_manifest(manifest.dump(), kLinuxPlatformKeys);
}

// The signature is derived from the url, so a test can tell that both values came from the same
// entry and were not mixed from two.
Json entry(const std::string& url) {
  return {{"url", url}, {"signature", "sig-of-" + url}};
}

TEST(Manifest, ReadsTopLevelPackage) {
  // The `v` prefix must go from the version, while the date must come back character for
  // character. Second 60 is accepted at 23:59 local time even though the +09:00 offset makes it
  // 14:59:60 in UTC. The extra `unknown` field must not cause an error.
  auto release = parse({{"version", "v0.2.0-rc.1"},
                        {"notes", "Faster start"},
                        {"pub_date", "2024-02-29T23:59:60.5+09:00"},
                        {"url", kUrl},
                        {"signature", "c2ln"},
                        {"unknown", {1, 2}}});
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version.text(), "0.2.0-rc.1");
  EXPECT_EQ(release->url, kUrl);
  EXPECT_EQ(release->signature, "c2ln");
  EXPECT_EQ(release->notes, "Faster start");
  EXPECT_EQ(release->pub_date, "2024-02-29T23:59:60.5+09:00");
}

// With no `version` field, `name` supplies the version. The body with neither field, in the table
// of refused manifests, is reported as missing `version`.
TEST(Manifest, NameStandsInForVersion) {
  auto release = parse({{"name", "0.3.0"}, {"url", kUrl}, {"signature", "s"}});
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version.text(), "0.3.0");
}

TEST(Manifest, PicksThePlatformEntryWithTheKindFirst) {
  struct Case {
    Json platforms;
    const char* url;
  } cases[] = {
      {{{"linux-x86_64-binary", entry("https://a/kind")}}, "https://a/kind"},
      {{{"linux-x86_64", entry("https://a/plain")}}, "https://a/plain"},
      {{{"linux-x86_64", entry("https://a/plain")},
        {"linux-x86_64-binary", entry("https://a/kind")},
        {"windows-x86_64-nsis", entry("https://a/win")}},
       "https://a/kind"},
  };
  for (const auto& c : cases) {
    // A top-level url is present but no top-level signature, so a reader that preferred the top
    // level would return the wrong url or fail for lack of a signature.
    auto release = parse({{"version", "1.0.0"}, {"url", kUrl}, {"platforms", c.platforms}});
    ASSERT_TRUE(release) << c.platforms.dump() << ": " << release.error();
    EXPECT_EQ(release->url, c.url);
    EXPECT_EQ(release->signature, std::string("sig-of-") + c.url);
  }
}

// The same lookup with the Windows keys: the nsis entry beats the plain one. There is no top-level
// url or signature here, so a platform entry alone is enough for a valid release.
TEST(Manifest, WindowsKeysAreReadTheSameWay) {
  Json manifest = {{"version", "1.0.0"},
                   {"platforms",
                    {{"windows-x86_64", entry("https://a/plain")},
                     {"windows-x86_64-nsis", entry("https://a/nsis")}}}};
  auto release = parse_manifest(manifest.dump(), kWindowsPlatformKeys);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->url, "https://a/nsis");
}

// The installer that made a Windows installation names its kind beside the launcher; a database's
// installation takes the database.
TEST(Manifest, WindowsKeysFollowTheInstallersKind) {
  Json manifest = {{"version", "1.0.0"},
                   {"platforms",
                    {{"windows-x86_64", entry("https://a/plain")},
                     {"windows-x86_64-nsis", entry("https://a/nsis")},
                     {"windows-x86_64-msi", entry("https://a/msi")}}}};
  struct Case {
    std::string_view kind;
    const char* url;
  } cases[] = {
      {"msi\n", "https://a/msi"}, {" msi\r\n", "https://a/msi"}, {"nsis\n", "https://a/nsis"},
      {"", "https://a/nsis"},     {"msix", "https://a/nsis"},    {"MSI", "https://a/nsis"},
  };
  for (const auto& c : cases) {
    auto release = parse_manifest(manifest.dump(), windows_platform_keys(c.kind));
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->url, c.url) << c.kind;
  }
  // A manifest without the database's entry falls back to the plain one.
  manifest["platforms"].erase("windows-x86_64-msi");
  auto release = parse_manifest(manifest.dump(), windows_platform_keys("msi"));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->url, "https://a/plain");
}

// Once `platforms` is present there is no falling back to the top level. An array in its place, or
// an object with only a darwin entry, is refused even though a complete url and signature stand
// beside it. The last error lists the keys in the order they were looked for, kind first.
TEST(Manifest, RefusesWhatIsNotAValidRelease) {
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"url":"https://a/b","signature":"s"})", "missing `version`"},
      {R"({"version":1,"url":"https://a/b","signature":"s"})", "`version` is not a string"},
      {R"({"version":"1.0","url":"https://a/b","signature":"s"})", "invalid version \"1.0\""},
      {R"({"version":"1.0.0","signature":"s"})", "missing `url`"},
      {R"({"version":"1.0.0","url":"https://a/b"})", "missing `signature`"},
      {R"({"version":"1.0.0","url":"https://a/b","signature":7})", "`signature` is not a string"},
      {R"({"version":"1.0.0","notes":{},"url":"https://a/b","signature":"s"})",
       "`notes` is not a string"},
      {R"({"version":"1.0.0","url":"/relative","signature":"s"})", "`url`: invalid URL"},
      {R"({"version":"1.0.0","url":"file:///bin/sh","signature":"s"})", "only http and https"},
      {R"({"version":"1.0.0","url":"http://updates.example/p","signature":"s"})",
       "plain http only to a loopback host"},
      {R"({"version":"1.0.0","platforms":[],"url":"https://a/b","signature":"s"})",
       "`platforms` is not an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://a/b"}})",
       "`platforms.linux-x86_64` is not an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})",
       "missing `platforms.linux-x86_64.signature`"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://a","signature":"s"}},
          "url":"https://a/b","signature":"s"})",
       "no platform entry for linux-x86_64-binary, linux-x86_64"},
  };
  for (const auto& c : cases) {
    auto release = parse_manifest(c.body, kLinuxPlatformKeys);
    ASSERT_FALSE(release) << c.body;
    // The common prefix is checked once here, so the table needs just the telling part of each
    // message, which may stand anywhere in the text.
    EXPECT_TRUE(release.error().starts_with("manifest: ")) << release.error();
    EXPECT_NE(release.error().find(c.error), std::string::npos)
        << c.body << " gave " << release.error();
  }
}

// Leap years follow the full Gregorian rule: 2000 divides by 400 and has a February 29th, while
// 1900 and 2021 do not. Lower-case `t` and `z` are accepted.
TEST(Manifest, ChecksPublicationDates) {
  for (const char* good : {"2020-01-01T00:00:00Z", "2020-12-31t23:59:59z",
                           "2000-02-29T12:00:00.123456-05:30", "1999-06-30T23:59:60+00:00"}) {
    EXPECT_TRUE(
        parse({{"version", "1.0.0"}, {"pub_date", good}, {"url", kUrl}, {"signature", "s"}}))
        << good;
  }
  // Near misses: no time, no offset, month 13, hour 24, a dot without digits, a space instead of
  // `T`, an offset without its colon, and a trailing space.
  for (const char* bad :
       {"2020-01-01", "2020-01-01T00:00:00", "2020-13-01T00:00:00Z", "2021-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z", "2020-01-01T24:00:00Z", "2020-01-01T00:00:00.Z",
        "2020-01-01 00:00:00Z", "2020-01-01T00:00:00+0900", "2020-01-01T00:00:00Z ", "yesterday"}) {
    auto release =
        parse({{"version", "1.0.0"}, {"pub_date", bad}, {"url", kUrl}, {"signature", "s"}});
    ASSERT_FALSE(release) << bad;
    EXPECT_NE(release.error().find("`pub_date`"), std::string::npos) << release.error();
  }
}

}  // namespace
}  // namespace kavelo::update
