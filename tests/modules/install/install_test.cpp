// install_module end to end: kavelo-cli against the reference service on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "crypto/crypto.h"
#include "modules/install/install.h"
#include "modules/install/module_lock.h"
#include "support/cli.h"
#include "support/refservice.h"
#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

namespace kavelo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir();
    write_file(files_->path() / "empty.zip", "");
    RefServiceOptions service_options;
    service_options.args = {"--update-dir", files_->path().string()};
    service_options.test_knobs = true;
    service_ = new RefService(service_options);
    token_ = service_->sign_up();
    pulse_ = service_->module_entry(token_, "pulse");
  }
  static void TearDownTestSuite() {
    delete service_;
    delete files_;
  }

  // The child's environment: modules under this test's own folder, and no proxy unless a test
  // sets one.
  RunOptions options(std::map<std::string, std::optional<std::string>> extra = {}) const {
    RunOptions run;
    for (const char* name : kProxyVariables) run.env[name] = std::nullopt;
    run.env["XDG_DATA_HOME"] = data_.path().string();
    for (auto& [name, value] : extra) run.env[name] = value;
    return run;
  }

  fs::path modules_root() const { return data_.path() / "Lumadeck" / "modules"; }
  fs::path folder(const std::string& id, const std::string& version) const {
    return modules_root() / id / version;
  }
  fs::path pulse_folder() const { return folder("pulse", pulse_["version"]); }

  // Arguments for installing the sample module "pulse" from its download URL plus a query.
  Json pulse_args(const std::string& query = "") const {
    return {{"id", "pulse"},
            {"version", pulse_["version"]},
            {"downloadUrl", pulse_["downloadUrl"].get<std::string>() + query},
            {"token", token_},
            {"expectedSha256", pulse_["sha256"]}};
  }

  // Arguments for installing "pulse" from the file `name` in the service's files folder.
  Json pulse_args_for_file(const std::string& name) const {
    auto digest = crypto::digest_of(crypto::DigestKind::kSha256, read_file(files_->path() / name));
    EXPECT_TRUE(digest);
    Json args = pulse_args();
    args["downloadUrl"] = service_->url("/downloads/files/" + name);
    args["expectedSha256"] = crypto::lowercase_hex(digest.value_or(""));
    return args;
  }

  // Arguments for installing "pulse" from the archive `name`, which `entries` (lines of Python
  // writing to the ZipFile `z`) make in the service's files folder.
  Json pulse_args_for_archive(const std::string& name, const std::string& entries) const {
    run_python("import zipfile\nwith zipfile.ZipFile('" + name +
                   "', 'w', zipfile.ZIP_DEFLATED) as z:\n" + entries,
               files_->path());
    return pulse_args_for_file(name);
  }

  CliRun install(const Json& args, const RunOptions& run) const {
    return run_cli("install_module", args, run);
  }
  CliRun install(const Json& args) const { return install(args, options()); }

  static bool installed(const fs::path& module_folder) {
    return fs::is_regular_file(module_folder / "index.js");
  }

  static std::vector<Json> progress(const CliRun& run) {
    std::vector<Json> payloads;
    for (const auto& event : run.events_named("install-progress")) {
      payloads.push_back(event["payload"]);
    }
    return payloads;
  }

  static inline TempDir* files_ = nullptr;
  static inline RefService* service_ = nullptr;
  static inline std::string token_;
  static inline Json pulse_;
  TempDir data_;
};

TEST_F(InstallTest, InstallsReportingEveryChunkAndRemovesOtherVersions) {
  write_file(folder("pulse", "0.9.0") / "index.js", "old");
  // Pauses between pieces, so that the body arrives in several chunks.
  CliRun run = install(pulse_args("?chunk=100&slow_ms=30"));

  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  std::vector<Json> events = progress(run);
  std::uint64_t size = pulse_["sizeBytes"];
  ASSERT_GT(events.size(), 1u);
  std::uint64_t previous = 0;
  for (const Json& payload : events) {
    std::vector<std::string> keys;
    for (const auto& item : payload.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"received", "total", "id"}));
    EXPECT_GT(payload["received"].get<std::uint64_t>(), previous);
    previous = payload["received"];
    EXPECT_EQ(payload["total"], size);
    EXPECT_EQ(payload["id"], "pulse");
  }
  EXPECT_EQ(previous, size);
  EXPECT_TRUE(installed(pulse_folder()));
  EXPECT_FALSE(fs::exists(pulse_folder() / "_download.zip"));
  EXPECT_FALSE(fs::exists(folder("pulse", "0.9.0")));
  // Freed after the answer, before kavelo-cli ended.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(pulse_folder().parent_path()), fs::directory_iterator()),
      1);
}

TEST_F(InstallTest, ChunkedBodyReportsTotalZero) {
  CliRun run = install(pulse_args("?no_length=1&chunk=100&slow_ms=30"));

  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  std::vector<Json> events = progress(run);
  ASSERT_GT(events.size(), 1u);
  for (const Json& payload : events) EXPECT_EQ(payload["total"], 0);
  EXPECT_EQ(events.back()["received"], pulse_["sizeBytes"]);
  EXPECT_TRUE(installed(pulse_folder()));
}

TEST_F(InstallTest, RedirectsAreFollowedUpToTen) {
  struct Case {
    const char* query;
    bool succeeds;
  };
  for (const Case& c : {Case{"?redirects=10", true}, Case{"?redirects=11", false},
                        // The token must not reach another port or host: both answer 400 when
                        // it does.
                        Case{"?cross_port=1", true}, Case{"?cross_host=1", true},
                        Case{"?redirects=2&cross_port=1", true}}) {
    SCOPED_TRACE(c.query);
    CliRun run = install(pulse_args(c.query));
    if (c.succeeds) {
      EXPECT_TRUE(run.ok()) << run.raw_out << run.err;
    } else {
      EXPECT_TRUE(run.error().starts_with("send: ")) << run.error();
      EXPECT_NE(run.error().find("too many redirects"), std::string::npos) << run.error();
    }
  }
}

TEST_F(InstallTest, FailedStatusLeavesTheFolderWithoutArchive) {
  struct Case {
    const char* query;
    std::string token;
    const char* error;
  };
  for (const Case& c : {Case{"?status=404", token_, "download_status_404"},
                        Case{"?status=304", token_, "download_status_304"},
                        Case{"?status=500", token_, "download_status_500"},
                        // An empty token still sends "Bearer " and the service refuses it.
                        Case{"", "", "download_status_401"}}) {
    SCOPED_TRACE(c.query);
    Json args = pulse_args(c.query);
    args["token"] = c.token;
    CliRun run = install(args);
    EXPECT_EQ(run.error(), c.error);
    EXPECT_TRUE(fs::is_directory(pulse_folder()));
    EXPECT_TRUE(fs::is_empty(pulse_folder()));
    EXPECT_TRUE(progress(run).empty());
  }
}

TEST_F(InstallTest, OnlyHttpAndHttpsAreSpoken) {
  for (std::string url :
       {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x.zip"),
        pulse_["downloadUrl"].get<std::string>() + "?location=file:///etc/passwd",
        pulse_["downloadUrl"].get<std::string>() + "?location=ftp://127.0.0.1:21/x.zip",
        std::string("gopher://127.0.0.1/x")}) {
    SCOPED_TRACE(url);
    Json args = pulse_args();
    args["downloadUrl"] = url;
    CliRun run = install(args);
    EXPECT_TRUE(run.error().starts_with("send: ")) << run.error();
    EXPECT_NE(run.error().find("scheme"), std::string::npos) << run.error();
    EXPECT_FALSE(fs::exists(pulse_folder() / "_download.zip"));
  }
}

// The token travels over plain http only to this machine, at the first address and after every
// redirect; the service and the tests on loopback keep working.
TEST_F(InstallTest, TheTokenGoesOverPlainHttpOnlyToALoopbackHost) {
  const std::string download_url = pulse_["downloadUrl"];
  const std::string elsewhere = on_unspecified_address(download_url);
  struct Case {
    std::string url;
    std::string error;
  };
  for (const Case& c : {
           Case{elsewhere, "send: refused request for url (" + elsewhere +
                               "): plain http only to a loopback host"},
           Case{download_url + "?" + location_knob(elsewhere),
                "send: error following redirect for url (" + elsewhere +
                    "): plain http only to a loopback host"},
       }) {
    SCOPED_TRACE(c.url);
    Json args = pulse_args();
    args["downloadUrl"] = c.url;
    CliRun run = install(args);
    EXPECT_EQ(run.error(), c.error);
    EXPECT_FALSE(installed(pulse_folder()));
  }
}

TEST_F(InstallTest, UnusableRequestsFailToSend) {
  Json not_a_url = pulse_args();
  not_a_url["downloadUrl"] = "not a url";
  CliRun run = install(not_a_url);
  EXPECT_TRUE(run.error().starts_with("send: ")) << run.error();
  EXPECT_NE(run.error().find("builder error"), std::string::npos) << run.error();

  // A token that would end the header line and add headers of its own is refused, and the error
  // does not repeat it.
  Json injected = pulse_args();
  injected["token"] = "secret\r\nX-Injected: 1";
  run = install(injected);
  EXPECT_TRUE(run.error().starts_with("send: ")) << run.error();
  EXPECT_EQ(run.error().find("secret"), std::string::npos) << run.error();

  Json refused_port = pulse_args();
  refused_port["downloadUrl"] = "http://127.0.0.1:1/archive.zip";
  run = install(refused_port);
  EXPECT_TRUE(run.error().starts_with("send: error sending request for url (http://127.0.0.1:1/"))
      << run.error();
}

TEST_F(InstallTest, DigestIsComparedIgnoringCaseWithoutTrimming) {
  std::string lower = pulse_["sha256"];
  std::string upper = lower;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

  Json args = pulse_args();
  args["expectedSha256"] = upper;
  ASSERT_TRUE(install(args).ok());

  for (std::string expected : {std::string(64, 'A'), std::string(""), " " + lower, lower + " "}) {
    SCOPED_TRACE("expected '" + expected + "'");
    write_file(pulse_folder() / "keep.txt", "x");
    args["expectedSha256"] = expected;
    CliRun run = install(args);
    EXPECT_EQ(run.error(), "sha_mismatch:expected=" + expected + ":got=" + lower);
    // The installed copy stays whole; only the archive of this attempt goes.
    EXPECT_TRUE(installed(pulse_folder()));
    EXPECT_EQ(read_file(pulse_folder() / "keep.txt"), "x");
    EXPECT_FALSE(fs::exists(pulse_folder() / "_download.zip"));
  }
}

TEST_F(InstallTest, EmptyBodySendsNoProgressAndHashesNothing) {
  Json args = pulse_args();
  args["downloadUrl"] = service_->url("/downloads/files/empty.zip");
  args["expectedSha256"] = "00";
  CliRun run = install(args);
  EXPECT_EQ(run.error(), std::string("sha_mismatch:expected=00:got=") + kEmptySha256);
  EXPECT_TRUE(progress(run).empty());
  // A version that was not installed leaves no folder behind.
  EXPECT_FALSE(fs::exists(pulse_folder()));
}

TEST_F(InstallTest, BrokenTransferLeavesThePartialArchive) {
  CliRun run = install(pulse_args("?cut_after=100&chunk=60"));
  EXPECT_TRUE(run.error().starts_with("stream: ")) << run.error();
  ASSERT_FALSE(progress(run).empty());
  EXPECT_EQ(progress(run).back()["received"], 100);
  EXPECT_EQ(fs::file_size(pulse_folder() / "_download.zip"), 100u);
  EXPECT_FALSE(installed(pulse_folder()));

  // The next attempt reuses the folder and truncates the old archive.
  EXPECT_TRUE(install(pulse_args()).ok());
}

TEST_F(InstallTest, FullDiskFailsTheWrite) {
  RunOptions run_options = options();
  run_options.file_size_limit = 100;
  CliRun run = install(pulse_args("?chunk=64"), run_options);
  EXPECT_EQ(run.error(), "write: File too large (os error 27)");
  EXPECT_EQ(fs::file_size(pulse_folder() / "_download.zip"), 100u);
}

TEST_F(InstallTest, ProxiesComeFromTheEnvironmentInEitherCase) {
  // A proxy that refuses every connection: a request that goes through it fails to send.
  const std::string dead_proxy = "http://127.0.0.1:1";
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    bool through_proxy;
  };
  for (const Case& c :
       {Case{{{"HTTP_PROXY", dead_proxy}}, true}, Case{{{"http_proxy", dead_proxy}}, true},
        Case{{{"ALL_PROXY", dead_proxy}}, true}, Case{{{"HTTPS_PROXY", dead_proxy}}, false},
        Case{{{"HTTP_PROXY", dead_proxy}, {"NO_PROXY", "127.0.0.1"}}, false}}) {
    SCOPED_TRACE(c.env.begin()->first + (c.env.size() > 1 ? " with NO_PROXY" : ""));
    CliRun run = install(pulse_args(), options(c.env));
    if (c.through_proxy) {
      EXPECT_TRUE(run.error().starts_with("send: ")) << run.error();
    } else {
      EXPECT_TRUE(run.ok()) << run.raw_out;
    }
  }
}

TEST_F(InstallTest, RefusedReferenceTouchesNothing) {
  Json args = pulse_args();
  args["id"] = "..";
  CliRun run = install(args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(run.error().empty());
  EXPECT_FALSE(fs::exists(modules_root()));
}

TEST_F(InstallTest, KilledInstallLeavesNoInstalledModule) {
  BackgroundProcess cli({KAVELO_CLI_PATH, "install_module", "-"},
                        with_args_on_stdin(pulse_args("?chunk=50&slow_ms=300"), options()));
  bool saw_progress = false;
  while (auto line = cli.read_line()) {
    if (line->find("install-progress") != std::string::npos) {
      saw_progress = true;
      break;
    }
  }
  ASSERT_TRUE(saw_progress);
  cli.stop(SIGKILL);
  EXPECT_FALSE(installed(pulse_folder()));
  EXPECT_EQ(
      run_cli("is_installed", {{"id", "pulse"}, {"version", pulse_["version"]}}, options()).outcome,
      Json({{"ok", false}}));

  EXPECT_TRUE(install(pulse_args()).ok());
  EXPECT_TRUE(installed(pulse_folder()));
}

// A disk that fills while a reinstall unpacks leaves the installed copy as it was.
// A large entry is written by a thread of its own, a piece behind its decoding; its failure reads
// the same.
TEST_F(InstallTest, FullDiskWhileUnpackingKeepsTheInstalledCopy) {
  ASSERT_TRUE(install(pulse_args()).ok());
  const std::string before = read_file(pulse_folder() / "index.js");
  write_file(pulse_folder() / "notes.txt", "the module's own");
  struct Case {
    const char* archive;
    std::string size;
  } cases[] = {{"full.zip", "1 << 20"}, {"full-large.zip", "6 << 20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Json args = pulse_args_for_archive(
        c.archive,
        "  z.writestr('index.js', 'new')\n  z.writestr('big.bin', bytes(" + c.size + "))\n");
    RunOptions limited = options();
    limited.file_size_limit = 64 * 1024;

    CliRun run = install(args, limited);
    EXPECT_EQ(run.error(), "copy_1: File too large (os error 27)");
    EXPECT_EQ(read_file(pulse_folder() / "index.js"), before);
    EXPECT_EQ(read_file(pulse_folder() / "notes.txt"), "the module's own");
    EXPECT_FALSE(fs::exists(pulse_folder() / "big.bin"));
    EXPECT_EQ(run_cli("installed_versions", {{"id", "pulse"}}, options()).outcome,
              Json({{"ok", Json::array({pulse_["version"]})}}));
  }
}

// Killed while unpacking: the half-unpacked copy is never taken for a version, neither while the
// install runs nor after it died, and the next install clears it away.
TEST_F(InstallTest, InstallKilledWhileUnpackingLeavesNothingThatLooksInstalled) {
  // An entry script first, then content that takes a while to write.
  Json args = pulse_args_for_archive("big.zip",
                                     "  z.writestr('index.js', 'half')\n"
                                     "  with z.open('big.bin', 'w', force_zip64=True) as f:\n"
                                     "    for _ in range(1024): f.write(bytes(1 << 20))\n");
  BackgroundProcess cli({KAVELO_CLI_PATH, "install_module", args.dump()}, options());

  const fs::path ids = modules_root() / "pulse";
  auto staged_entry_script = [&]() -> bool {
    std::error_code error;
    for (fs::directory_iterator it(ids, error), end; !error && it != end; it.increment(error)) {
      if (fs::exists(it->path() / "index.js")) return true;
    }
    return false;
  };
  while (!staged_entry_script()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(cli.pid(), SIGSTOP);
  Json query = {{"id", "pulse"}, {"version", pulse_["version"]}};
  EXPECT_EQ(run_cli("installed_versions", {{"id", "pulse"}}, options()).outcome,
            Json({{"ok", Json::array()}}));
  EXPECT_EQ(run_cli("is_installed", query, options()).outcome, Json({{"ok", false}}));
  cli.stop(SIGKILL);
  EXPECT_FALSE(installed(pulse_folder()));
  EXPECT_EQ(run_cli("installed_versions", {{"id", "pulse"}}, options()).outcome,
            Json({{"ok", Json::array()}}));

  ASSERT_TRUE(install(pulse_args()).ok());
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(ids)) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{pulse_["version"].get<std::string>()});
  EXPECT_TRUE(installed(pulse_folder()));
}

// Whether the process is held up waiting for a file lock: /proc/locks lists each waiter as
// "N: -> FLOCK ADVISORY WRITE PID ...".
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access, holder;
    fields >> number >> arrow >> kind >> mode >> access >> holder;
    if (arrow == "->" && holder == std::to_string(pid)) return true;
  }
  return false;
}

// Whether the process has ended (it stays a zombie until it is waited for).
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto state = text.rfind(") ");
  return state == std::string::npos || text[state + 2] == 'Z';
}

// Polls `done` until it holds, for at most half a minute.
template <class Check>
bool soon(Check done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A kavelo-cli run in the background, read to its end: its outcome line and exit code.
CliRun finish(BackgroundProcess& cli) {
  CliRun run;
  while (auto line = cli.read_line()) {
    run.raw_out += *line + "\n";
    Json parsed = Json::parse(*line, nullptr, false);
    if (!parsed.is_discarded() && !parsed.contains("event")) run.outcome = parsed;
  }
  run.exit_code = cli.stop(0);
  return run;
}

bool saw_progress(BackgroundProcess& cli) {
  while (auto line = cli.read_line()) {
    if (line->find("install-progress") != std::string::npos) return true;
  }
  return false;
}

// Two processes install the same module at once: a genuine reinstall, and an archive whose digest
// is not the one expected. The second waits for the first, so neither sees the other's download:
// the reinstall succeeds with its own files, the other fails its digest check and leaves the
// installed copy alone.
TEST_F(InstallTest, TwoProcessesInstallingOneModuleNeverMix) {
  ASSERT_TRUE(install(pulse_args()).ok());
  const std::string genuine = read_file(pulse_folder() / "index.js");
  Json impostor = pulse_args_for_archive("impostor.zip", "  z.writestr('index.js', 'impostor')\n");
  const std::string impostor_digest = impostor["expectedSha256"];
  impostor["expectedSha256"] = pulse_["sha256"];

  BackgroundProcess reinstall({KAVELO_CLI_PATH, "install_module", "-"},
                              with_args_on_stdin(pulse_args("?chunk=64&slow_ms=20"), options()));
  ASSERT_TRUE(saw_progress(reinstall));
  // Held in the middle of its download while the other install starts.
  ::kill(reinstall.pid(), SIGSTOP);
  BackgroundProcess other({KAVELO_CLI_PATH, "install_module", "-"},
                          with_args_on_stdin(impostor, options()));
  EXPECT_TRUE(soon([&] { return waits_for_a_lock(other.pid()) || has_ended(other.pid()); }));
  EXPECT_TRUE(waits_for_a_lock(other.pid()));
  ::kill(reinstall.pid(), SIGCONT);

  CliRun first = finish(reinstall);
  CliRun second = finish(other);
  EXPECT_TRUE(first.ok()) << first.raw_out;
  EXPECT_EQ(second.error(), "sha_mismatch:expected=" + pulse_["sha256"].get<std::string>() +
                                ":got=" + impostor_digest);
  EXPECT_EQ(read_file(pulse_folder() / "index.js"), genuine);
  EXPECT_FALSE(fs::exists(pulse_folder() / "_download.zip"));
  EXPECT_EQ(run_cli("installed_versions", {{"id", "pulse"}}, options()).outcome,
            Json({{"ok", Json::array({pulse_["version"]})}}));
}

// The module's lock is honoured by whoever holds it, here the test's own process: an install
// waits for it before it touches the module's folders, and goes on once it is free.
TEST_F(InstallTest, AnInstallWaitsForTheModulesLockBeforeTouchingItsFolders) {
  ScopedEnv data("XDG_DATA_HOME", data_.path().string());
  std::optional<FileLock> held;
  {
    auto lock = modules::lock_module("pulse");
    ASSERT_TRUE(lock) << lock.error();
    held.emplace(std::move(*lock));
  }
  BackgroundProcess cli({KAVELO_CLI_PATH, "install_module", "-"},
                        with_args_on_stdin(pulse_args(), options()));
  ASSERT_TRUE(soon([&] { return waits_for_a_lock(cli.pid()) || has_ended(cli.pid()); }));
  EXPECT_FALSE(fs::exists(modules_root() / "pulse"));
  held.reset();

  CliRun run = finish(cli);
  EXPECT_TRUE(run.ok()) << run.raw_out;
  EXPECT_TRUE(installed(pulse_folder()));
}

// Staging folders left by a killed install of any module go at the next install of another
// module and at an uninstall; the staging folder of an install that still runs in another
// process stays, and that install still succeeds.
TEST_F(InstallTest, StagingLeftByAnyKilledInstallGoesButARunningInstallKeepsItsOwn) {
  const fs::path abandoned = modules_root() / "gone-module" / ".kavelo-staging-12345";
  const fs::path weather_ids = modules_root() / "weather-feed";
  auto staging_in = [](const fs::path& ids) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(ids, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().starts_with(".kavelo-staging-")) {
        found.push_back(it->path());
      }
    }
    return found;
  };
  Json weather = service_->module_entry(token_, "weather-feed");
  Json weather_args = {
      {"id", "weather-feed"},
      {"version", weather["version"]},
      {"downloadUrl", weather["downloadUrl"].get<std::string>() + "?chunk=64&slow_ms=20"},
      {"token", token_},
      {"expectedSha256", weather["sha256"]}};
  // Its early unpacking makes its staging folder while the archive still arrives.
  BackgroundProcess running({KAVELO_CLI_PATH, "install_module", "-"},
                            with_args_on_stdin(weather_args, options()));
  ASSERT_TRUE(saw_progress(running));
  ASSERT_TRUE(soon([&] { return !staging_in(weather_ids).empty(); }));
  ::kill(running.pid(), SIGSTOP);
  const std::vector<fs::path> running_staging = staging_in(weather_ids);

  struct Case {
    const char* what;
    std::string command;
    Json args;
  };
  const Case cases[] = {
      {"an install of another module", "install_module", pulse_args()},
      {"an uninstall", "uninstall_module", {{"id", "pulse"}, {"version", pulse_["version"]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(abandoned / "big.bin", std::string(4096, 'x'));
    CliRun run = run_cli(c.command, c.args, options());
    EXPECT_TRUE(run.ok()) << run.raw_out << run.err;
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(staging_in(weather_ids), running_staging);
  }

  ::kill(running.pid(), SIGCONT);
  CliRun run = finish(running);
  EXPECT_TRUE(run.ok()) << run.raw_out;
  EXPECT_TRUE(installed(folder("weather-feed", weather["version"])));
  EXPECT_TRUE(staging_in(weather_ids).empty());
}

// Everything below `folder`: files with their content, folders marked "/".
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    found[it->path().lexically_relative(folder).generic_string()] =
        it->is_directory() ? "/" : read_file(it->path());
  }
  return found;
}

// The archive arrives slowly in small chunks, so most of it is unpacked early before the digest
// is known; a mismatch still leaves the version folder exactly as it was (gone when the version
// was not installed) and no staging folder beside it.
TEST_F(InstallTest, DigestMismatchAfterEarlyUnpackingLeavesTheVersionAsItWas) {
  Json args =
      pulse_args_for_archive("early.zip",
                             "  z.writestr('index.js', 'new ' * 5000)\n"
                             "  for i in range(20): z.writestr(f'lib/{i}.js', 'x' * 3000)\n");
  args["downloadUrl"] = args["downloadUrl"].get<std::string>() + "?chunk=2048&slow_ms=2";
  const std::string digest = args["expectedSha256"];
  args["expectedSha256"] = std::string(64, '0');
  for (bool installed_before : {true, false}) {
    SCOPED_TRACE(installed_before ? "reinstall" : "new version");
    fs::remove_all(modules_root());
    if (installed_before) {
      ASSERT_TRUE(install(pulse_args()).ok());
      write_file(pulse_folder() / "data/keep.json", "{}");
    } else {
      fs::create_directories(pulse_folder().parent_path());
    }
    const auto before = tree(pulse_folder().parent_path());

    CliRun run = install(args);
    EXPECT_EQ(run.error(), "sha_mismatch:expected=" + std::string(64, '0') + ":got=" + digest);
    EXPECT_EQ(tree(pulse_folder().parent_path()), before);
  }
}

// Archives install as the common readers show them: an archive held in the archive's comment is not
// the one installed, and a name that a Unicode Path record gives is the file's, though the local
// header stores it otherwise.
TEST_F(InstallTest, ArchivesInstallAsTheCommonReadersShowThem) {
  std::string inner = zip_archive(
      {{.name = "index.js", .content = "hidden"}, {.name = "evil.js", .content = "hidden"}});
  write_file(files_->path() / "commented.zip",
             zip_archive({{.name = "index.js", .content = "its own"}}, inner));
  CliRun commented = install(pulse_args_for_file("commented.zip"));
  ASSERT_TRUE(commented.ok()) << commented.raw_out << commented.err;
  EXPECT_EQ(read_file(pulse_folder() / "index.js"), "its own");
  EXPECT_FALSE(fs::exists(pulse_folder() / "evil.js"));

  const std::string utf8 = "caf\xc3\xa9.js";  // café.js
  const std::string cp437 = "caf\x82.js";
  write_file(files_->path() / "unicode-path.zip",
             zip_archive({{.name = "index.js", .content = "named"},
                          {.name = cp437,
                           .content = "caf\xc3\xa9",
                           .local_name = utf8,
                           .central_extra = unicode_path_extra(cp437, utf8)}}));
  CliRun named = install(pulse_args_for_file("unicode-path.zip"));
  ASSERT_TRUE(named.ok()) << named.raw_out << named.err;
  EXPECT_EQ(read_file(pulse_folder() / "index.js"), "named");
  EXPECT_EQ(read_file(pulse_folder() / utf8), "caf\xc3\xa9");
}

// A 4 MB archive of four 1 GiB entries with a wrong digest, whose download stops after its first
// 512 KiB: until more arrives, what is unpacked stays within eight times what arrived plus 64 MiB,
// where it used to reach the 500 MiB that the first 512 KiB unpack to.
TEST_F(InstallTest, ACompressionBombUnpacksOnlyWhatTheBytesReceivedAllow) {
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(deflated_zeros("zeros" + std::to_string(i), 1024));
  write_file(files_->path() / "bomb.zip", zip_archive(entries));
  constexpr std::uint64_t kFirstPiece = 512 * 1024;
  Json args = pulse_args();
  args["downloadUrl"] = service_->url(
      "/downloads/files/bomb.zip?chunk=" + std::to_string(kFirstPiece) + "&slow_ms=10000");
  args["expectedSha256"] = std::string(64, '0');
  BackgroundProcess cli({KAVELO_CLI_PATH, "install_module", "-"},
                        with_args_on_stdin(args, options()));

  const fs::path ids = modules_root() / "pulse";
  auto unpacked = [&] {
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(ids, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file(error) && it->path().filename() != "_download.zip") {
        total += it->file_size(error);
      }
    }
    return total;
  };
  // The unpacking gets well under way, then comes to rest while the download is held back.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (unpacked() < (48u << 20) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int still = 0; still < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::uint64_t before = unpacked();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    still = unpacked() == before ? still + 1 : 0;
  }
  std::uint64_t at_rest = unpacked();
  cli.stop(SIGKILL);
  EXPECT_GE(at_rest, 48u << 20);
  EXPECT_LE(at_rest, 8 * kFirstPiece + (64u << 20));
}

// Entries followed by a data descriptor (an archive written to a pipe) cannot be unpacked before
// the central directory arrives; they install all the same.
TEST_F(InstallTest, AnArchiveWithDataDescriptorsStillInstalls) {
  run_python(
      "import zipfile, hashlib\n"
      "class Pipe:\n"
      "  def __init__(self, f): self.f = f\n"
      "  def write(self, b): return self.f.write(b)\n"
      "  def flush(self): pass\n"
      "with open('piped.zip', 'wb') as out:\n"
      "  with zipfile.ZipFile(Pipe(out), 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('index.js', 'piped')\n"
      "    z.writestr('lib/a.js', 'a' * 5000)\n"
      "open('piped.zip.sha256', 'w').write(hashlib.sha256(open('piped.zip', 'rb').read())"
      ".hexdigest())\n",
      files_->path());
  Json args = pulse_args();
  args["downloadUrl"] = service_->url("/downloads/files/piped.zip?chunk=512");
  args["expectedSha256"] = read_file(files_->path() / "piped.zip.sha256");

  CliRun run = install(args);
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  EXPECT_EQ(read_file(pulse_folder() / "index.js"), "piped");
  EXPECT_EQ(read_file(pulse_folder() / "lib/a.js"), std::string(5000, 'a'));
  EXPECT_EQ(tree(pulse_folder().parent_path()).size(), 4u);  // the version, its files and lib/
}

// Installs run in this process here, so that two of them share the host's state as in the
// launcher.
class ConcurrentInstallTest : public InstallTest {
 protected:
  // Remembers which install sent each event, in the order of arrival.
  class RecordingSink final : public EventSink {
   public:
    void emit(std::string_view, Json payload) override {
      std::lock_guard lock(mutex_);
      senders_.push_back(std::this_thread::get_id());
      payloads_.push_back(std::move(payload));
    }
    std::vector<std::thread::id> senders() const {
      std::lock_guard lock(mutex_);
      return senders_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> senders_;
    std::vector<Json> payloads_;
  };

  // Runs both installs at once and answers the order in which their events arrived, as 0 and 1
  // by the install that sent first. Each install reports from a thread of its own.
  std::vector<int> install_together(const modules::InstallRequest& first,
                                    const modules::InstallRequest& second) {
    ScopedEnv data("XDG_DATA_HOME", data_.path().string());
    ScopedEnv no_proxy("no_proxy", "*");
    RecordingSink sink;
    Status results[2];
    std::thread a([&] { results[0] = modules::install_module(first, sink); });
    std::thread b([&] { results[1] = modules::install_module(second, sink); });
    a.join();
    b.join();
    EXPECT_TRUE(results[0]) << results[0].error();
    EXPECT_TRUE(results[1]) << results[1].error();
    std::map<std::thread::id, int> installs;
    std::vector<int> order;
    for (auto sender : sink.senders()) {
      order.push_back(installs.emplace(sender, static_cast<int>(installs.size())).first->second);
    }
    EXPECT_EQ(installs.size(), 2u);
    return order;
  }

  modules::InstallRequest slow_request(const Json& entry) const {
    return {.id = entry["id"],
            .version = entry["version"],
            .download_url = entry["downloadUrl"].get<std::string>() + "?chunk=64&slow_ms=40",
            .token = token_,
            .expected_sha256 = entry["sha256"]};
  }

  static int switches(const std::vector<int>& order) {
    int count = 0;
    for (std::size_t i = 1; i < order.size(); ++i) count += order[i] != order[i - 1];
    return count;
  }
};

TEST_F(ConcurrentInstallTest, SameModuleInstallsOneAfterTheOther) {
  std::vector<int> order = install_together(slow_request(pulse_), slow_request(pulse_));
  EXPECT_EQ(switches(order), 1);
  EXPECT_TRUE(installed(pulse_folder()));
  EXPECT_FALSE(fs::exists(pulse_folder() / "_download.zip"));
}

TEST_F(ConcurrentInstallTest, DifferentModulesInstallSideBySide) {
  Json weather = service_->module_entry(token_, "weather-feed");
  std::vector<int> order = install_together(slow_request(pulse_), slow_request(weather));
  EXPECT_GE(switches(order), 2);
  EXPECT_TRUE(installed(pulse_folder()));
  EXPECT_TRUE(installed(folder("weather-feed", weather["version"])));
}

// Installs of one module wait for each other, so a server that stops sending must not hold the
// module for good: with nothing arriving for the stall limit the download ends, while a slow
// transfer that keeps moving runs to its end however long it takes.
TEST_F(ConcurrentInstallTest, StalledDownloadEndsButASlowOneIsNeverCut) {
  using namespace std::chrono_literals;
  ScopedEnv data("XDG_DATA_HOME", data_.path().string());
  ScopedEnv no_proxy("no_proxy", "*");
  RecordingSink sink;
  auto request = [&](const std::string& query) {
    return modules::InstallRequest{.id = "pulse",
                                   .version = pulse_["version"],
                                   .download_url = pulse_["downloadUrl"].get<std::string>() + query,
                                   .token = token_,
                                   .expected_sha256 = pulse_["sha256"],
                                   .stall_limit = 2s};
  };

  Status stalled = modules::install_module(request("?chunk=100&slow_ms=6000"), sink);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("stream: transfer stalled for url (")) << stalled.error();
  EXPECT_TRUE(stalled.error().ends_with("): no data arrived for 2 s")) << stalled.error();
  EXPECT_FALSE(installed(pulse_folder()));

  Status moving = modules::install_module(request("?chunk=200&slow_ms=1000"), sink);
  EXPECT_TRUE(moving) << moving.error();
  EXPECT_TRUE(installed(pulse_folder()));
}

}  // namespace
}  // namespace kavelo::test
