// `kavelo-cli.exe install_module` under Wine against the reference service on the host: progress
// events in order, the digest check and what it cleans up, redirects that drop the token for
// another origin, and an archive entry that climbs out of the module folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/path_text.h"
#include "crypto/crypto.h"
#include "support/cli.h"
#include "support/host_service.h"
#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

namespace kavelo::test {
namespace {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view data) {
  return crypto::lowercase_hex(crypto::digest_of(crypto::DigestKind::kSha256, data).value());
}

class InstallModuleWin : public testing::Test {
 protected:
  void SetUp() override {
    service_ = host_service();
    if (!service_) GTEST_SKIP() << "no reference service on the host";
    // Larger than one receive buffer of the transport (512 KiB), so the body arrives in pieces.
    archive_ = zip_archive({{.name = "index.js", .content = text_content(40000), .method = 8},
                            {.name = "lib\\util.js", .content = random_content(1'200'000)}});
    write_file(service_->files / "module-m.zip", archive_);
  }

  std::string url(const std::string& name, const std::string& knobs = "") const {
    return service_->base_url + "/downloads/files/" + name + (knobs.empty() ? "" : "?" + knobs);
  }

  Json args(const std::string& download_url, const std::string& expected) const {
    return {{"id", "m"},
            {"version", "1.0"},
            {"downloadUrl", download_url},
            {"token", "secret-token"},
            {"expectedSha256", expected}};
  }

  CliRun install(const Json& arguments) const {
    return run_cli("install_module", arguments,
                   {.env = {{"LOCALAPPDATA", lossy_path_utf8(data_.path())}}});
  }

  fs::path folder(const std::string& version) const {
    return data_.path() / "Lumadeck" / "modules" / "m" / version;
  }

  const HostService* service_ = nullptr;
  std::string archive_;
  TempDir data_;
};

TEST_F(InstallModuleWin, ReportsEveryChunkInOrderThenUnpacksAndRemovesOtherVersions) {
  write_file(folder("0.9") / "index.js", "old");
  auto run = install(args(url("module-m.zip", "chunk=65536&slow_ms=5"), sha256_hex(archive_)));
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;

  auto progress = run.events_named("install-progress");
  ASSERT_GT(progress.size(), 1u);
  std::uint64_t previous = 0;
  for (const auto& event : progress) {
    const Json& payload = event["payload"];
    EXPECT_GT(payload["received"].get<std::uint64_t>(), previous);
    previous = payload["received"];
    EXPECT_EQ(payload["total"], archive_.size());
    EXPECT_EQ(payload["id"], "m");
  }
  EXPECT_EQ(previous, archive_.size());
  EXPECT_EQ(read_file(folder("1.0") / "index.js"), text_content(40000));
  EXPECT_EQ(read_file(folder("1.0") / "lib" / "util.js"), random_content(1'200'000));
  EXPECT_FALSE(fs::exists(folder("1.0") / "_download.zip"));
  EXPECT_FALSE(fs::exists(folder("0.9")));
}

TEST_F(InstallModuleWin, ADigestMismatchRemovesOnlyThisAttemptsArchive) {
  const std::string got = sha256_hex(archive_);
  // A first attempt on a version not installed leaves no folder behind.
  auto first = install(args(url("module-m.zip"), std::string(64, '0')));
  EXPECT_EQ(first.error(), "sha_mismatch:expected=" + std::string(64, '0') + ":got=" + got);
  EXPECT_FALSE(fs::exists(folder("1.0")));

  // Over an installed copy: the copy stays whole, only the new archive goes.
  ASSERT_TRUE(install(args(url("module-m.zip"), got)).ok());
  write_file(folder("1.0") / "keep.txt", "x");
  auto again = install(args(url("module-m.zip"), " " + got));
  EXPECT_EQ(again.error(), "sha_mismatch:expected= " + got + ":got=" + got);
  EXPECT_EQ(read_file(folder("1.0") / "keep.txt"), "x");
  EXPECT_TRUE(fs::exists(folder("1.0") / "index.js"));
  EXPECT_FALSE(fs::exists(folder("1.0") / "_download.zip"));
}

TEST_F(InstallModuleWin, RedirectsToAnotherOriginDropTheToken) {
  // The service's other port and its other loopback name answer 400 to a request that carries an
  // Authorization header; the first hop checks that it got one.
  for (const char* knobs : {"cross_port=1", "cross_host=1", "redirects=2&cross_port=1"}) {
    SCOPED_TRACE(knobs);
    auto run = install(args(url("module-m.zip", knobs), sha256_hex(archive_)));
    EXPECT_TRUE(run.ok()) << run.raw_out << run.err;
  }
  auto too_many = install(args(url("module-m.zip", "redirects=11"), sha256_hex(archive_)));
  EXPECT_TRUE(too_many.error().starts_with("send: ")) << too_many.error();
  EXPECT_NE(too_many.error().find("too many redirects"), std::string::npos) << too_many.error();
}

TEST_F(InstallModuleWin, EntriesOutsideTheModuleFolderNeverLand) {
  // Each name points outside the module folder in its own Windows way; they are skipped and the
  // rest of the archive lands.
  const std::string archive = zip_archive({{.name = "C:\\evil.js", .content = "x"},
                                           {.name = "\\\\server\\share\\evil.js", .content = "x"},
                                           {.name = "..\\evil.js", .content = "x"},
                                           {.name = "index.js", .content = "ok"}});
  write_file(service_->files / "module-slip.zip", archive);
  auto run = install(args(url("module-slip.zip"), sha256_hex(archive)));
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  EXPECT_EQ(read_file(folder("1.0") / "index.js"), "ok");
  EXPECT_FALSE(fs::exists(folder("1.0").parent_path() / "evil.js"));
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data_.path())) {
    (void)entry;
    ++entries;
  }
  // Lumadeck, modules, m, 1.0 and index.js.
  EXPECT_EQ(entries, 5u);
}

}  // namespace
}  // namespace kavelo::test
