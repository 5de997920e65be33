// `kavelo-cli.exe install_module` under Wine against the reference service on the host: progress
// events in order, the digest check and what it cleans up, redirects that drop the token for
// another origin, an archive entry that climbs out of the module folder, and a module installed
// from the service and then started by `run_module` through the stand-in for node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/path_text.h"
#include "crypto/crypto.h"
#include "modules/install/module_lock.h"
#include "support/cli.h"
#include "support/fake_programs.h"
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

  Json args(const std::string& download_url, const std::string& expected,
            const std::string& version = "1.0") const {
    return {{"id", "m"},
            {"version", version},
            {"downloadUrl", download_url},
            {"token", "secret-token"},
            {"expectedSha256", expected}};
  }

  CliRun install(const Json& arguments) const { return run_cli("install_module", arguments, env_); }

  // Starts the installed module with the variables the page passes; node is found through PATH.
  CliRun start(const std::string& version) const {
    const Json variables = {{"PATH", lossy_path_utf8(fake_program("node.exe").parent_path())},
                            {"LUMADECK_API_URL", service_->base_url},
                            {"LUMADECK_TOKEN", "secret-token"}};
    return run_cli("run_module", {{"id", "m"}, {"version", version}, {"envVars", variables}}, env_);
  }

  // The user's local application data, with a space so the module folder has one too.
  fs::path local_data() const { return data_.path() / "Local Data"; }
  fs::path folder(const std::string& version) const {
    return local_data() / "Lumadeck" / "modules" / "m" / version;
  }

  const HostService* service_ = nullptr;
  std::string archive_;
  TempDir data_;
  RunOptions env_{.env = {{"LOCALAPPDATA", lossy_path_utf8(local_data())}}};
};

// The lines of one stream of a worker's "module-log" events, in order, checking that every event
// names the module.
std::vector<std::string> log_lines(const CliRun& run, const std::string& stream) {
  std::vector<std::string> lines;
  for (const auto& event : run.events_named("module-log")) {
    EXPECT_EQ(event["payload"]["id"], "m");
    if (event["payload"]["stream"] == stream) lines.push_back(event["payload"]["line"]);
  }
  return lines;
}

// A module archive that the stand-in for node acts on: it prints `out` and `err` and ends with
// `exit_code`, after a report of its argument, folder and the page's variables.
std::string runnable_module(const std::string& out, const std::string& err, int exit_code) {
  return zip_archive({{.name = "index.js", .content = "console.log('started');\n", .method = 8},
                      {.name = "report.txt", .content = "LUMADECK_API_URL\nLUMADECK_TOKEN\n"},
                      {.name = "stdout.bin", .content = out, .method = 8},
                      {.name = "stderr.bin", .content = err},
                      {.name = "exit.txt", .content = std::to_string(exit_code)}});
}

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

// A module's lock (LockFileEx) holds across processes: staging left by killed installs goes at an
// install of another module and at an uninstall, except where another process holds the module's
// lock, as a running install does.
TEST_F(InstallModuleWin, StagingGoesUnlessAnotherProcessHoldsItsModulesLock) {
  ScopedEnv local_app_data("LOCALAPPDATA", lossy_path_utf8(local_data()));
  const fs::path modules = local_data() / "Lumadeck" / "modules";
  const fs::path abandoned = modules / "gone" / ".kavelo-staging-1";
  const fs::path running = modules / "busy" / ".kavelo-staging-2";
  write_file(abandoned / "big.bin", "left behind");
  write_file(running / "big.bin", "being written");
  std::optional<FileLock> held;
  {
    auto lock = modules::lock_module("busy");
    ASSERT_TRUE(lock) << lock.error();
    held.emplace(std::move(*lock));
  }

  auto run = install(args(url("module-m.zip"), sha256_hex(archive_)));
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(running / "big.bin"));

  held.reset();
  auto uninstall = run_cli("uninstall_module", {{"id", "m"}, {"version", "1.0"}}, env_);
  EXPECT_TRUE(uninstall.ok()) << uninstall.raw_out << uninstall.err;
  EXPECT_FALSE(fs::exists(running));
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
  for (const auto& entry : fs::recursive_directory_iterator(local_data())) {
    (void)entry;
    ++entries;
  }
  // Lumadeck, modules, the lock folder with the module's lock, m, 1.0 and index.js.
  EXPECT_EQ(entries, 7u);
}

TEST_F(InstallModuleWin, AModuleInstalledFromTheServiceRunsThroughNode) {
  const std::string archive = runnable_module("started\r\n\xEB\xAA\xA8\xEB\x93\x88 ready\n",
                                              "warning: slow\nlast words", -2);
  write_file(service_->files / "module-run.zip", archive);
  auto installed = install(args(url("module-run.zip"), sha256_hex(archive)));
  ASSERT_TRUE(installed.ok()) << installed.raw_out << installed.err;

  auto run = start("1.0");
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  EXPECT_TRUE(run.outcome["ok"].is_number_unsigned()) << run.raw_out;
  const std::string entry = lossy_path_utf8(folder("1.0") / "index.js");
  // One argument, the entry script, although its path has a space; the module folder as the
  // current folder; the page's variables as it passed them.
  EXPECT_EQ(log_lines(run, "stdout"),
            (std::vector<std::string>{
                "argc=2", "arg=" + entry, "cwd=" + lossy_path_utf8(folder("1.0")),
                "LUMADECK_API_URL=" + service_->base_url, "LUMADECK_API_URL entries=1",
                "LUMADECK_TOKEN=secret-token", "LUMADECK_TOKEN entries=1", "started",
                "\xEB\xAA\xA8\xEB\x93\x88 ready"}));
  EXPECT_EQ(log_lines(run, "stderr"), (std::vector<std::string>{"warning: slow", "last words"}));
  EXPECT_EQ(log_lines(run, "exit"), std::vector<std::string>{"exit code -2"});
}

TEST_F(InstallModuleWin, AfterAnUpdateOnlyTheNewVersionRuns) {
  for (const char* version : {"1.0", "1.1"}) {
    const std::string archive = runnable_module(std::string("version ") + version + "\n", "", 0);
    const std::string name = std::string("module-") + version + ".zip";
    write_file(service_->files / name, archive);
    auto installed = install(args(url(name), sha256_hex(archive), version));
    ASSERT_TRUE(installed.ok()) << installed.raw_out << installed.err;
  }
  EXPECT_EQ(start("1.0").error(), "entrypoint_missing");
  auto run = start("1.1");
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  EXPECT_THAT(log_lines(run, "stdout"), ::testing::Contains("version 1.1"));
  EXPECT_THAT(log_lines(run, "stdout"), ::testing::Not(::testing::Contains("version 1.0")));
  EXPECT_EQ(log_lines(run, "exit"), std::vector<std::string>{"exit code 0"});
}

}  // namespace
}  // namespace kavelo::test
