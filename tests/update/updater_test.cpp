// The updater against the reference service: the check, the download with its progress and the
// signature check, without the countdown of the whole task.
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "update/update_fixtures.h"

namespace kavelo::update {
namespace {

using test::SigningKey;
using test::UpdateServer;

// Tests how updater settings are validated, which releases a check offers and how a package is
// fetched and verified, all against a reference service on a loopback port. A check test sets a
// manifest on the server, builds an updater for its endpoint and reads back an error, an empty
// answer for no update, or a release. The manifest has to be set before the check that reads it.
// The DownloadTest cases skip that step and give download_verified() a release built by hand, so a
// failure there cannot come from the manifest. Releases count as newer or older relative to the
// version below.
constexpr const char* kCurrent = "0.1.25";

// Each refused case spoils one setting and leaves the other two usable, so the error can only come
// from the spoiled one.
TEST(UpdaterSetup, RefusesUnusableSettings) {
  SigningKey key;
  struct Case {
    UpdaterConfig config;
    const char* error;
  } cases[] = {
      {{"not a url", key.public_key(), kCurrent}, "endpoint: invalid URL not a url: "},
      {{"file:///tmp/latest.json", key.public_key(), kCurrent}, "only http and https"},
      {{"http://updates.example/latest.json", key.public_key(), kCurrent},
       "plain http only to a loopback host"},
      {{"https://updates.example/latest.json", "", kCurrent}, "public key: expected 2 lines"},
      {{"https://updates.example/latest.json", "bm90IGEga2V5", kCurrent}, "public key: "},
      {{"https://updates.example/latest.json", key.public_key(), "0.1"},
       "current version \"0.1\": "},
  };
  for (const auto& c : cases) {
    auto updater = Updater::create(c.config);
    ASSERT_FALSE(updater) << c.config.endpoint;
    // The expected text may stand anywhere in the message, so a case can leave out the wording
    // around it.
    EXPECT_NE(updater.error().find(c.error), std::string::npos) << updater.error();
  }
  // These must be accepted: plain http to any 127.x.x.x address, to the IPv6 loopback and to
  // localhost in any letter case. The last entry is no loopback host; it passes because it uses
  // https.
  for (const char* loopback : {"http://127.0.0.1:9/x", "http://127.8.9.10/x", "http://[::1]:9/x",
                               "http://LOCALHOST:9/x", "https://updates.example/x"}) {
    EXPECT_TRUE(Updater::create({loopback, key.public_key(), kCurrent})) << loopback;
  }
}

// The test framework builds a new fixture for each test, so a manifest or file put on the server
// by one test is not seen by the next.
class UpdaterTest : public testing::Test {
 protected:
  // Builds an updater with the fixture's key and the version 0.1.25. Callers must pass an endpoint
  // that create() accepts, because the result is dereferenced. The signed-version requirement
  // keeps its default here; a test that needs to set it calls create() itself.
  Updater updater(const std::string& endpoint, std::uint64_t manifest_limit = kManifestLimit,
                  std::uint64_t package_limit = kPackageLimit) const {
    auto created = Updater::create({.endpoint = endpoint,
                                    .public_key = key_.public_key(),
                                    .current_version = kCurrent,
                                    .manifest_limit = manifest_limit,
                                    .package_limit = package_limit});
    EXPECT_TRUE(created) << created.error();
    return *created;
  }

  SigningKey key_;
  UpdateServer server_;
};

// A release with the same number is no update, even with a leading v or build metadata, and
// 0.1.25-rc.9 ranks below 0.1.25. A prerelease of a higher number, 0.1.26-beta.1, is offered. The
// text of a found version loses its leading v's but keeps its build part.
TEST_F(UpdaterTest, FindsOnlyStrictlyNewerReleases) {
  struct Case {
    const char* version;
    const char* found;  // nullptr: no update
  } cases[] = {
      {"0.1.25", nullptr},      {"v0.1.25", nullptr},     {"0.1.24", nullptr},
      {"0.1.25+2", nullptr},    {"0.1.25-rc.9", nullptr}, {"0.0.99", nullptr},
      {"0.1.26", "0.1.26"},     {"vv0.2.0", "0.2.0"},     {"0.1.26-beta.1", "0.1.26-beta.1"},
      {"1.0.0+b7", "1.0.0+b7"},
  };
  for (const auto& c : cases) {
    // No file named kavelo is added to the server, so a passing check also shows that check() does
    // not need the package itself.
    server_.set_manifest({{"version", c.version},
                          {"pub_date", "2024-06-01T09:00:00Z"},
                          {"url", server_.file_url("kavelo")},
                          {"signature", "c2ln"}});
    auto found = updater(server_.endpoint()).check();
    // The answer has two layers: the outer one is false when the check failed, the inner one is
    // empty when the check worked but has nothing newer to offer.
    ASSERT_TRUE(found) << c.version << ": " << found.error();
    if (!c.found) {
      EXPECT_FALSE(*found) << c.version;
    } else {
      ASSERT_TRUE(*found) << c.version;
      EXPECT_EQ((*found)->version.text(), c.found);
      EXPECT_EQ((*found)->url, server_.file_url("kavelo"));
    }
  }
}

TEST_F(UpdaterTest, ReadsThePlatformEntryOverHttp) {
  // Both keys fit the same platform, and the one ending in -binary has to win. The differing
  // addresses and signatures show that both values come from the same entry.
  server_.set_manifest(
      {{"version", "0.2.0"},
       {"platforms",
        {{"linux-x86_64", {{"url", server_.file_url("plain")}, {"signature", "a"}}},
         {"linux-x86_64-binary", {{"url", server_.file_url("binary")}, {"signature", "b"}}}}}});
  auto found = updater(server_.endpoint()).check();
  // Only a failed outer result has an error to print, so the message depends on which layer was
  // empty.
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
  EXPECT_EQ((*found)->url, server_.file_url("binary"));
  EXPECT_EQ((*found)->signature, "b");
}

TEST_F(UpdaterTest, FollowsRedirectsOfTheEndpoint) {
  server_.set_manifest({{"version", "0.2.0"}, {"url", server_.file_url("p")}, {"signature", "s"}});
  auto found = updater(server_.endpoint() + "?redirects=2").check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
}

// Plain http is allowed only to a loopback host at every hop of the manifest and package requests,
// not only at the first address.
TEST_F(UpdaterTest, EveryRedirectHopIsHeldToTheTransportRule) {
  // The package is served and correctly signed, so the redirect is the only thing left for the
  // download to fail on.
  const std::string package = test::new_launcher_executable();
  server_.add_file("kavelo", package);
  const std::string package_elsewhere = test::on_unspecified_address(server_.file_url("kavelo"));
  // The package redirect is part of the address in the manifest, while the manifest's own redirect
  // is added to the endpoint below. This lets each request be tested separately.
  server_.set_manifest({{"version", "0.2.0"},
                        {"url", server_.file_url("kavelo", test::location_knob(package_elsewhere))},
                        {"signature", key_.sign(package, "0.2.0")}});
  const std::string endpoint_elsewhere = test::on_unspecified_address(server_.endpoint());

  // The first address is an allowed loopback one, so the refusal has to come from the hop. The
  // error names the redirect target, not the address first asked for.
  auto redirected =
      updater(server_.endpoint() + "?" + test::location_knob(endpoint_elsewhere)).check();
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error(), "request: error following redirect for url (" + endpoint_elsewhere +
                                    "): plain http only to a loopback host");

  // Without the redirect the check succeeds, although the package address will redirect later:
  // that address is itself on loopback, and its target only shows when the download follows it.
  auto found = updater(server_.endpoint()).check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
  // The null callback means that no progress is reported.
  auto downloaded = updater(server_.endpoint()).download_verified(**found, nullptr);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "request: error following redirect for url (" + package_elsewhere +
                                    "): plain http only to a loopback host");
}

TEST_F(UpdaterTest, NoContentMeansNoUpdate) {
  // The fixture's server starts with a manifest, so this case needs a server of its own.
  UpdateServer without_manifest(/*with_manifest=*/false);
  auto found = updater(without_manifest.endpoint()).check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
}

// A server that sends more than any manifest holds is cut off at the limit.
TEST_F(UpdaterTest, ManifestBodyIsBounded) {
  // The body is 1048576 spaces against a limit of 65536 bytes. Spaces alone are not valid JSON
  // either, so the exact error text shows that the size was the reason and not the parsing.
  server_.add_file("endless.json", std::string(1 << 20, ' '));
  auto found = updater(server_.file_url("endless.json"), /*manifest_limit=*/64 * 1024).check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the manifest is larger than 65536 bytes");
}

TEST_F(UpdaterTest, CheckFailures) {
  // The manifest lacks its signature, so the plain endpoint fails on its content. The status cases
  // must report the status instead, which shows that it is judged before the body. Status 304 is
  // an error here, unlike 204, which means no update.
  server_.set_manifest({{"version", "0.2.0"}, {"url", server_.file_url("kavelo")}});
  struct Case {
    std::string endpoint;
    const char* error;
  } cases[] = {
      {server_.endpoint(), "manifest: missing `signature`"},
      {server_.endpoint() + "?status=500", "the endpoint answered status 500"},
      {server_.endpoint() + "?status=304", "the endpoint answered status 304"},
      {"http://127.0.0.1:1/downloads/latest.json", "request: "},
  };
  for (const auto& c : cases) {
    auto found = updater(c.endpoint).check();
    ASSERT_FALSE(found) << c.endpoint;
    // Only the start is compared, because the rest of a connection error depends on the system.
    // The last case relies on nothing listening on port 1.
    EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
  }
}

TEST_F(UpdaterTest, ANewerReleaseMustBeTheOneItsSignatureNames) {
  // The package is signed but never served: check() has to decide from the manifest and the
  // signature alone.
  const std::string package = test::new_launcher_executable();
  // Leading v's are ignored on both sides, so v0.2.0 matches 0.2.0. Build metadata does count
  // here, although it does not make a release newer: +b2 is refused with a signature for +b1. A
  // signature naming another version is refused even when naming one is optional; the option only
  // decides about signatures that name none.
  struct Case {
    const char* version;
    std::string signature;
    bool required;
    const char* error;  // nullptr: the release is found
  } cases[] = {
      {"0.2.0", key_.sign(package, "0.2.0"), true, nullptr},
      {"v0.2.0", key_.sign(package, "0.2.0"), true, nullptr},
      {"0.2.0", key_.sign_with_comment(package, "timestamp:1\tversion:vv0.2.0"), true, nullptr},
      {"1.0.0-rc.1+b7", key_.sign(package, "1.0.0-rc.1+b7"), true, nullptr},
      // A package signed long ago, offered as a newer release.
      {"9.9.9", key_.sign(package, "0.1.0"), true,
       "release 9.9.9: its signature was made for version 0.1.0"},
      {"9.9.9", key_.sign(package, "0.1.0"), false,
       "release 9.9.9: its signature was made for version 0.1.0"},
      {"0.2.0+b2", key_.sign(package, "0.2.0+b1"), true,
       "release 0.2.0+b2: its signature was made for version 0.2.0+b1"},
      {"0.2.0", key_.sign_with_comment(package, "version:0.2"), true,
       "release 0.2.0: its signature was made for version 0.2"},
      // The signing tool's own comment names no version: refused only where one is required.
      {"0.2.0", key_.sign_with_comment(package, ""), true,
       "release 0.2.0: its signature names no version"},
      {"0.2.0", key_.sign_with_comment(package, ""), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.required ? " required" : " optional"));
    server_.set_manifest(
        {{"version", c.version}, {"url", server_.file_url("kavelo")}, {"signature", c.signature}});
    // Calls create() directly because the fixture's helper does not pass on the signed-version
    // setting.
    auto created = Updater::create({.endpoint = server_.endpoint(),
                                    .public_key = key_.public_key(),
                                    .current_version = kCurrent,
                                    .require_signed_version = c.required});
    ASSERT_TRUE(created) << created.error();
    auto found = created->check();
    if (c.error) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), c.error);
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_TRUE(*found);
    }
  }
}

// What one download left behind, with the package as its bytes instead of an open file. It starts
// as a failure, so a download that never ran cannot pass for a success.
struct Download {
  Result<std::string> package = fail("not downloaded");
  std::uint64_t downloaded = 0;
  // One entry for each progress call, holding the expected total it reported; 0 means the length
  // was not known.
  std::vector<std::uint64_t> totals;
};

class DownloadTest : public UpdaterTest {
 protected:
  // The version is fixed at 0.2.0, which is why the download tests sign their packages for that
  // version.
  static Release release_of(const std::string& url, const std::string& signature) {
    return Release{.version = *parse_version("0.2.0"),
                   .url = url,
                   .signature = signature,
                   .notes = {},
                   .pub_date = {}};
  }

  Download download(const std::string& url, const std::string& signature,
                    std::uint64_t package_limit = kPackageLimit) const {
    Download result;
    // The callback writes straight into the result, so the byte count is still there when the
    // download fails. PackageIsBounded relies on that.
    auto package = updater(server_.endpoint(), kManifestLimit, package_limit)
                       .download_verified(release_of(url, signature),
                                          [&](std::uint64_t piece, std::uint64_t total) {
                                            result.downloaded += piece;
                                            result.totals.push_back(total);
                                          });
    if (package) {
      // The bytes are read out here, while the package file is still in scope.
      result.package = test::contents_of(*package);
    } else {
      result.package = fail(package.error());
    }
    return result;
  }

  const std::string package_ = test::new_launcher_executable();
};

TEST_F(DownloadTest, VerifiesBothSignatureModesAndReportsEveryPiece) {
  server_.add_file("kavelo", package_);
  for (bool legacy : {false, true}) {
    // The same public key has to accept both modes: prehashed in the first round, legacy in the
    // second.
    auto result = download(server_.file_url("kavelo"), key_.sign(package_, "0.2.0", legacy));
    ASSERT_TRUE(result.package) << result.package.error();
    EXPECT_EQ(*result.package, package_);
    EXPECT_EQ(result.downloaded, package_.size());
    // Without this check the loop below would pass when no progress was reported at all.
    ASSERT_FALSE(result.totals.empty());
    for (auto total : result.totals) EXPECT_EQ(total, package_.size());
  }
}

TEST_F(DownloadTest, ExpectedTotalFollowsContentLength) {
  const std::string twelve = "twelve bytes";
  server_.add_file("twelve", twelve);
  // %2B is an encoded plus sign, so the first case announces the length as +12, which has to be
  // read as 12. With no length the total is 0 and the download still succeeds.
  struct Case {
    const char* knobs;
    std::uint64_t total;
  } cases[] = {{"length=%2B12", 12}, {"no_length=1", 0}, {"", 12}};
  for (const auto& c : cases) {
    auto result = download(server_.file_url("twelve", c.knobs), key_.sign(twelve, "0.2.0"));
    ASSERT_TRUE(result.package) << c.knobs << ": " << result.package.error();
    EXPECT_EQ(*result.package, twelve);
    EXPECT_EQ(result.downloaded, twelve.size()) << c.knobs;
    ASSERT_FALSE(result.totals.empty()) << c.knobs;
    for (auto total : result.totals) EXPECT_EQ(total, c.total) << c.knobs;
  }
}

TEST_F(DownloadTest, ChunkedBodyArrivesInPiecesWithoutTotal) {
  // At 307200 bytes the body is meant to be too large for a single piece, which the count below
  // checks.
  const std::string large(300 * 1024, 'x');
  server_.add_file("large", large);
  auto result = download(server_.file_url("large", "no_length=1"), key_.sign(large, "0.2.0"));
  ASSERT_TRUE(result.package) << result.package.error();
  EXPECT_EQ(result.downloaded, large.size());
  EXPECT_GT(result.totals.size(), 1u);
  for (auto total : result.totals) EXPECT_EQ(total, 0u);
}

TEST_F(DownloadTest, Failures) {
  SigningKey other;
  std::string tampered = package_;
  // Flips one bit in the middle and keeps the size, so only the signature check can notice it.
  tampered[tampered.size() / 2] ^= 0x20;
  server_.add_file("kavelo", package_);
  server_.add_file("tampered", tampered);
  // One thing is wrong in each case and the rest is valid, so the start of the error shows which
  // step refused the download.
  struct Case {
    std::string url;
    std::string signature;
    const char* error;
  } cases[] = {
      {server_.file_url("missing"), key_.sign(package_, "0.2.0"),
       "the package download answered status 404"},
      {server_.file_url("kavelo", "status=500"), key_.sign(package_, "0.2.0"),
       "the package download answered status 500"},
      {server_.file_url("kavelo"), other.sign(package_, "0.2.0"), "signature: made with key "},
      {server_.file_url("tampered"), key_.sign(package_, "0.2.0"),
       "signature: the package does not match its signature"},
      {server_.file_url("kavelo"), "not base64", "signature: not valid Base64"},
      {server_.file_url("kavelo", "cut_after=1000"), key_.sign(package_, "0.2.0"), "body: "},
      // A negative length breaks the message framing: the response is refused, not read.
      {server_.file_url("kavelo", "length=-1"), key_.sign(package_, "0.2.0"), "request: "},
  };
  for (const auto& c : cases) {
    auto result = download(c.url, c.signature);
    ASSERT_FALSE(result.package) << c.url;
    EXPECT_TRUE(result.package.error().starts_with(c.error)) << result.package.error();
  }
}

// A package that never ends is cut off at the limit, and only that much reached the disk.
TEST_F(DownloadTest, PackageIsBounded) {
  // The signature covers the full 1048576 bytes, so only the limit of 65536 can stop the download.
  // It is tried with an announced length and with chunks of 4096 bytes, of which 16 fill the
  // limit.
  const std::string endless(1 << 20, 'x');
  server_.add_file("endless", endless);
  for (const char* knobs : {"", "no_length=1&chunk=4096"}) {
    auto result =
        download(server_.file_url("endless", knobs), key_.sign(endless, "0.2.0"), 64 * 1024);
    ASSERT_FALSE(result.package) << knobs;
    EXPECT_EQ(result.package.error(), "the package is larger than 65536 bytes") << knobs;
    EXPECT_LE(result.downloaded, 64u * 1024) << knobs;
  }
}

// The package waits in a file only this user can open, and no name of it is left in the
// temporary folder, whether the download succeeds or fails.
TEST_F(DownloadTest, PackageIsHeldInAPrivateFileWithoutAName) {
  // Starts empty and becomes the temporary folder, so anything a download leaves there is easy to
  // see.
  test::TempDir temporary;
  test::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  server_.add_file("kavelo", package_);
  auto package =
      updater(server_.endpoint())
          .download_verified(release_of(server_.file_url("kavelo"), key_.sign(package_, "0.2.0")),
                             nullptr);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(test::contents_of(*package), package_);
  // The package is still held open at this point, yet its folder lists nothing.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  bool seen = false;
  // Looks for the nameless file among the open descriptors of this process. On Linux the link of a
  // deleted file still begins with its old path, so it can be matched to the folder.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (error || !target.starts_with(temporary.path().string())) continue;
    struct stat info {};
    // Going through the descriptor's link reaches the open file even though it has no name. The
    // mask below keeps only the permission bits.
    ASSERT_EQ(::stat(fd.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    seen = true;
  }
  // The mode is checked only for a matching descriptor, so the test must also fail when none was
  // found.
  EXPECT_TRUE(seen);

  // The signature belongs to other content, so this download is refused after its bytes arrived;
  // the folder has to be empty again.
  auto refused = download(server_.file_url("kavelo"), key_.sign("another package", "0.2.0"));
  ASSERT_FALSE(refused.package);
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

}  // namespace
}  // namespace kavelo::update
