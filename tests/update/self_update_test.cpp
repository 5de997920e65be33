// The whole update task through `kavelo-cli self-update` against the reference service: the log,
// the events and their timing, the download and the hand-over to a scratch launcher file.
#include <gtest/gtest.h>

#include <chrono>

#include "support/cli.h"
#include "update/update_fixtures.h"

namespace kavelo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kCurrent = "0.1.25";

// A scratch install: the temporary folder the log goes to, and an old launcher to replace.
struct Scratch {
  // The log folder has to exist beforehand, since the updater does not create it;
  // `MissingLogFolderDoesNotStopTheCheck` relies on that.
  Scratch() {
    std::filesystem::create_directories(dir / "tmp");
    write_file(target(), "old launcher");
  }
  std::filesystem::path target() const { return dir / "app" / "kavelo"; }
  std::filesystem::path log() const { return dir / "tmp" / "kavelo-upd.log"; }
  // TMPDIR steers the log into the scratch folder, so runs do not share a log and each test can
  // compare the whole file.
  RunOptions options() const {
    RunOptions options;
    options.env["TMPDIR"] = (dir / "tmp").string();
    return options;
  }
  // Passes the scratch launcher as `--target`, so the hand-over replaces that file and not the
  // program being run.
  std::vector<std::string> args(const std::string& endpoint, const std::string& key) const {
    return {"self-update", "--endpoint", endpoint,   "--pubkey",       key,
            "--current",   kCurrent,     "--target", target().string()};
  }

  TempDir dir;
};

// `events` and `times` grow together: the same index gives an event and the moment it was read.
// `outcome` holds the line that has no `event` field, such as {"ok":null} or {"error":...}.
struct TimedRun {
  int exit_code = -1;
  std::vector<Json> events;
  std::vector<Clock::time_point> times;
  Json outcome;
};

// Runs kavelo-cli and notes when each line arrived.
TimedRun run_timed(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {KAVELO_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  BackgroundProcess process(argv, options);
  TimedRun run;
  // Reads until the output ends, so the loop lasts as long as the run does. The clock is read as
  // each line comes in, which is what makes the countdown measurable; output collected at the end
  // would carry no timing.
  while (auto line = process.read_line()) {
    // Parsing without exceptions: a line that is not JSON comes back as discarded and is skipped,
    // so stray output does not end the run.
    Json json = Json::parse(*line, nullptr, false);
    if (json.is_discarded()) continue;
    if (!json.contains("event")) {
      run.outcome = json;
      continue;
    }
    run.events.push_back(json);
    run.times.push_back(Clock::now());
  }
  run.exit_code = process.stop(0);
  return run;
}

long gap_ms(const TimedRun& run, std::size_t from, std::size_t to) {
  return std::chrono::duration_cast<milliseconds>(run.times[to] - run.times[from]).count();
}

Json release(const std::string& version, const std::string& url, const std::string& signature) {
  return {{"version", version},
          {"notes", "Faster start"},
          {"pub_date", "2024-06-01T09:00:00Z"},
          {"url", url},
          {"signature", signature}};
}

// Whatever the reason for not updating, the page gets a single `update-none` with a null payload.
// Errors differ in the log, the exit code and the reported error. The launcher must stay untouched
// in all cases.
TEST(SelfUpdate, CheckVerdictsReachTheLogAndThePage) {
  UpdateServer server;
  UpdateServer without_manifest(/*with_manifest=*/false);
  SigningKey key;
  const std::string url = server.file_url("kavelo");
  server.add_file("kavelo", new_launcher_executable());
  // Signs the very bytes the server hands out, so in the rollback case the package and its
  // signature agree. What remains to refuse it is the signed version, 0.1.0, against the 9.9.9 in
  // the manifest.
  const std::string old_release_signature = key.sign(new_launcher_executable(), "0.1.0");
  struct Case {
    const char* name;
    std::optional<Json> manifest;  // none: the endpoint answers 204
    const char* last_log_line;
    const char* error;  // nullptr: {"ok":null}
  } cases[] = {
      {"no content", std::nullopt, "check: no update", nullptr},
      {"same version", release("v0.1.25", url, "c2ln"), "check: no update", nullptr},
      {"older version", release("0.1.3", url, "c2ln"), "check: no update", nullptr},
      {"no package", Json{{"version", "0.2.0"}}, "check err: manifest: missing `url`",
       "check err: manifest: missing `url`"},
      {"bad date",
       Json{{"version", "0.2.0"}, {"pub_date", "June 1st"}, {"url", url}, {"signature", "c2ln"}},
       "check err: manifest: `pub_date` is not an RFC 3339 date-time: \"June 1st\"",
       "check err: manifest: `pub_date` is not an RFC 3339 date-time: \"June 1st\""},
      // An old package, validly signed, offered under a higher version: nothing is announced.
      {"rollback", release("9.9.9", url, old_release_signature),
       "check err: release 9.9.9: its signature was made for version 0.1.0",
       "check err: release 9.9.9: its signature was made for version 0.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new install for each case, because the log is compared as a whole and must not hold lines
    // from the case before.
    Scratch scratch;
    if (c.manifest) server.set_manifest(*c.manifest);
    // `server` keeps the manifest of the previous case, so a case without one has to ask the
    // second service.
    auto endpoint = c.manifest ? server.endpoint() : without_manifest.endpoint();
    auto run = run_cli_raw(scratch.args(endpoint, key.public_key()), scratch.options());
    EXPECT_EQ(event_names(run.events), std::vector<std::string>{"update-none"});
    EXPECT_TRUE(run.events[0]["payload"].is_null());
    EXPECT_EQ(read_lines(scratch.log()),
              (std::vector<std::string>{"updater: start", c.last_log_line}));
    if (c.error) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.error(), c.error);
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.raw_out << run.err;
      EXPECT_TRUE(run.ok());
    }
    EXPECT_EQ(read_file(scratch.target()), "old launcher");
  }
}

// Bad settings stop the run before the check begins, so not even `update-none` is sent. Each case
// pairs one bad setting with a good one, which shows which of the two was refused.
TEST(SelfUpdate, UnusableSettingsLeaveOnlyALogLine) {
  SigningKey key;
  struct Case {
    std::string endpoint;
    std::string key;
    const char* log_line;
  } cases[] = {
      {"http://updates.example/downloads/latest.json", key.public_key(),
       "updater() err: endpoint: refused URL http://updates.example/downloads/latest.json: plain "
       "http only to a loopback host"},
      {"https://updates.example/downloads/latest.json", "c2ln",
       "updater() err: public key: expected 2 lines, found 1"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    auto run = run_cli_raw(scratch.args(c.endpoint, c.key), scratch.options());
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.error(), c.log_line);
    EXPECT_EQ(read_lines(scratch.log()), (std::vector<std::string>{"updater: start", c.log_line}));
  }
}

// Logging is best effort: with its folder missing the check still runs, reports its verdict and
// exits with 0.
TEST(SelfUpdate, MissingLogFolderDoesNotStopTheCheck) {
  UpdateServer without_manifest(/*with_manifest=*/false);
  SigningKey key;
  Scratch scratch;
  auto options = scratch.options();
  options.env["TMPDIR"] = (scratch.dir / "missing").string();
  auto run = run_cli_raw(scratch.args(without_manifest.endpoint(), key.public_key()), options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(event_names(run.events), std::vector<std::string>{"update-none"});
  // The missing folder must not be created as a side effect of trying to log.
  EXPECT_FALSE(std::filesystem::exists(scratch.dir / "missing"));
}

// Checks the announcement, the countdown and the progress of a run that found 0.2.0.
void expect_announced_and_downloaded(const TimedRun& run, std::uint64_t package_size) {
  // Seven events for announcement and countdown, plus at least one after them: the gap check below
  // reads index 7. A failed ASSERT leaves this helper only, and the calling test goes on.
  ASSERT_GE(run.events.size(), 8u);
  auto names = event_names(run.events);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
            (std::vector<std::string>{"update-start", "update-start", "update-countdown",
                                      "update-countdown", "update-countdown", "update-countdown",
                                      "update-countdown"}));
  // The announcement is sent twice with the same payload.
  for (int i : {0, 1}) {
    EXPECT_EQ(run.events[i]["payload"], (Json{{"current", kCurrent}, {"version", "0.2.0"}}));
  }
  // Maps the count to its event: n = 5 is at index 2 and n = 1 at index 6.
  for (int n = 5; n >= 1; --n) EXPECT_EQ(run.events[7 - n]["payload"], (Json{{"n", n}}));

  // The repeat comes about 400 ms after the first announcement (150 to 650 is accepted), and the
  // countdown starts right after it.
  EXPECT_NEAR(gap_ms(run, 0, 1), 400, 250);
  EXPECT_NEAR(gap_ms(run, 1, 2), 0, 250);
  // The last gap, from index 6 to 7, runs from n = 1 to the first event after the countdown, so
  // the final count also lasts its second.
  for (std::size_t i = 2; i < 7; ++i) EXPECT_NEAR(gap_ms(run, i, i + 1), 1000, 500) << i;

  // Progress is a running total that must grow with each event and end at the package size. Other
  // events are skipped, which lets the failure test end in `update-error` and still use this
  // helper.
  std::uint64_t last = 0;
  for (std::size_t i = 7; i < run.events.size(); ++i) {
    if (names[i] != "update-progress") continue;
    auto downloaded = run.events[i]["payload"]["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, last);
    EXPECT_EQ(run.events[i]["payload"]["total"], package_size);
    last = downloaded;
  }
  EXPECT_EQ(last, package_size);
}

// The manifest says `v0.2.0` and the signature was made for `0.2.0`; they count as the same
// version, and the log shows the form without `v`.
TEST(SelfUpdate, InstallsANewerReleaseAfterTheCountdown) {
  UpdateServer server;
  SigningKey key;
  Scratch scratch;
  const std::string package = new_launcher_executable();
  server.add_file("kavelo-0.2.0", package);
  server.set_manifest(
      release("v0.2.0", server.file_url("kavelo-0.2.0"), key.sign(package, "0.2.0")));

  auto run = run_timed(scratch.args(server.endpoint(), key.public_key()), scratch.options());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.outcome, (Json{{"ok", nullptr}}));
  expect_announced_and_downloaded(run, package.size());
  EXPECT_EQ(event_names(run.events).back(), "update-progress");
  EXPECT_EQ(read_lines(scratch.log()),
            (std::vector<std::string>{"updater: start", "check: update 0.1.25 -> 0.2.0",
                                      "install ok: true"}));
  EXPECT_EQ(read_file(scratch.target()), package);
  // Starting the installed file shows that it was left executable, which comparing its contents
  // cannot show.
  EXPECT_EQ(run_process({scratch.target().string()}).exit_code, 0);
}

// Three variations in one run: a zip as the package, a platform entry with no top-level url, and
// the legacy signature mode. Progress is measured against the zip, while the target must equal the
// launcher packed inside it.
TEST(SelfUpdate, InstallsAnArchivePackageWhileTheLogIsUnwritable) {
  UpdateServer server;
  SigningKey key;
  Scratch scratch;
  // A directory cannot be opened as a log file, so logging fails for the whole run and the install
  // must succeed all the same.
  std::filesystem::create_directories(scratch.log());  // a folder where the log file should be
  const std::string launcher = new_launcher_executable();
  const std::string package = make_zip({{"kavelo", launcher}});
  server.add_file("kavelo-0.2.0.zip", package);
  server.set_manifest({{"version", "0.2.0"},
                       {"platforms",
                        {{"linux-x86_64-binary",
                          {{"url", server.file_url("kavelo-0.2.0.zip")},
                           {"signature", key.sign(package, "0.2.0", /*legacy=*/true)}}}}}});

  auto run = run_timed(scratch.args(server.endpoint(), key.public_key()), scratch.options());
  EXPECT_EQ(run.exit_code, 0);
  expect_announced_and_downloaded(run, package.size());
  EXPECT_EQ(read_file(scratch.target()), launcher);
}

// The package is correctly signed, so it passes announcement, download and signature check and is
// refused at the hand-over, because a shell script is no known package kind. The full progress
// therefore comes before `update-error`.
TEST(SelfUpdate, FailedHandOverIsReportedAndChangesNothing) {
  UpdateServer server;
  SigningKey key;
  Scratch scratch;
  const std::string package = "#!/bin/sh\necho not a launcher\n";
  server.add_file("kavelo-0.2.0", package);
  server.set_manifest(
      release("0.2.0", server.file_url("kavelo-0.2.0"), key.sign(package, "0.2.0")));

  auto run = run_timed(scratch.args(server.endpoint(), key.public_key()), scratch.options());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.outcome, (Json{{"error", "install: unrecognised package kind"}}));
  expect_announced_and_downloaded(run, package.size());
  EXPECT_EQ(event_names(run.events).back(), "update-error");
  EXPECT_TRUE(run.events.back()["payload"].is_null());
  EXPECT_EQ(
      read_lines(scratch.log()),
      (std::vector<std::string>{"updater: start", "check: update 0.1.25 -> 0.2.0",
                                "install err: unrecognised package kind", "install ok: false"}));
  EXPECT_EQ(read_file(scratch.target()), "old launcher");
  // The old launcher must be the only entry in its folder: a failed install leaves no partial or
  // temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.target().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kavelo::test
