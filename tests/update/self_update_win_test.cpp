// `kavelo-cli.exe self-update` under Wine against the reference service on the host: a newer
// release hands over to its setup program (a fake one that records how it was started) and ends
// the process with 0; no newer release, a package that fails its signature and a cut download
// leave their lines in the update log and start nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/path_text.h"
#include "support/cli.h"
#include "support/fake_programs.h"
#include "support/host_service.h"
#include "support/temp_dir.h"

namespace kavelo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCurrent = "0.1.25";

class SelfUpdateWin : public testing::Test {
 protected:
  void SetUp() override {
    service_ = host_service();
    if (!service_) GTEST_SKIP() << "no reference service on the host";
    if (service_->setup_signature.empty()) GTEST_SKIP() << "no signed release for this run";
    setup_program_ = read_file(fake_program("fake-setup.exe"));
    fs::create_directories(work_ / "tmp");
  }

  std::string serve(const std::string& name, const std::string& contents) const {
    write_file(service_->files / name, contents);
    return service_->base_url + "/downloads/files/" + name;
  }

  void offer(const Json& manifest) const { write_file(service_->manifest, manifest.dump()); }

  // The launcher's run: its temporary folder (where the log and the installer go) is the test's,
  // and the fake setup program writes its record into the test's folder.
  CliRun self_update() const {
    RunOptions options;
    const std::string temp = lossy_path_utf8(work_ / "tmp");
    options.env = {{"TMP", temp}, {"TEMP", temp}, {"KAVELO_FAKE_SETUP_RECORD", record_utf8()}};
    return run_cli_raw(arguments(), options);
  }

  std::vector<std::string> arguments() const {
    return {"self-update", "--endpoint",          service_->base_url + "/downloads/latest.json",
            "--pubkey",    service_->release_key, "--current",
            kCurrent};
  }

  std::string record_utf8() const { return lossy_path_utf8(work_ / "record.txt"); }
  std::vector<std::string> log() const { return read_lines(work_ / "tmp" / "kavelo-upd.log"); }
  // What the temporary folder holds: the log, and a folder per installer written out.
  std::size_t temp_entries() const {
    return std::distance(fs::directory_iterator(work_ / "tmp"), fs::directory_iterator());
  }

  const HostService* service_ = nullptr;
  std::string setup_program_;
  TempDir work_;
};

// The announcement and countdown, then progress up to `size` when the body arrived whole.
void expect_announced(const CliRun& run, std::optional<std::uint64_t> size) {
  auto names = event_names(run.events);
  ASSERT_GE(names.size(), 7u) << run.raw_out;
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
            (std::vector<std::string>{"update-start", "update-start", "update-countdown",
                                      "update-countdown", "update-countdown", "update-countdown",
                                      "update-countdown"}));
  EXPECT_EQ(run.events[0]["payload"], (Json{{"current", kCurrent}, {"version", "0.2.0"}}));
  std::uint64_t downloaded = 0;
  for (const auto& event : run.events) {
    if (event["event"] != "update-progress") continue;
    EXPECT_GT(event["payload"]["downloaded"].get<std::uint64_t>(), downloaded);
    downloaded = event["payload"]["downloaded"].get<std::uint64_t>();
  }
  if (size) {
    EXPECT_EQ(downloaded, *size);
  }
}

TEST_F(SelfUpdateWin, ANewerReleaseHandsOverToItsSetupProgramAndEndsWithZero) {
  const std::string url = serve("kavelo-setup-0.2.0.exe", setup_program_);
  // The key with the installer kind wins over the plain one and over another system's.
  offer({{"version", "v0.2.0"},
         {"platforms",
          {{"linux-x86_64-binary", {{"url", url + "?status=404"}, {"signature", "c2ln"}}},
           {"windows-x86_64", {{"url", url + "?status=404"}, {"signature", "c2ln"}}},
           {"windows-x86_64-nsis", {{"url", url}, {"signature", service_->setup_signature}}}}}});

  auto run = self_update();
  EXPECT_EQ(run.exit_code, 0) << run.raw_out << run.err;
  EXPECT_TRUE(run.outcome.is_null()) << "the process should end in the hand-over: " << run.raw_out;
  expect_announced(run, setup_program_.size());
  EXPECT_EQ(event_names(run.events).back(), "update-progress");
  EXPECT_EQ(log(), (std::vector<std::string>{"updater: start", "check: update 0.1.25 -> 0.2.0"}));

  // The setup program runs on its own after the launcher ended; it writes its record then.
  const fs::path record = work_ / "record.txt";
  for (int i = 0; i < 300 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto started = read_lines(record);
  ASSERT_EQ(started.size(), 2u) << "the setup program did not run";
  EXPECT_EQ(path_from_utf8(started[0]).parent_path().parent_path(), work_ / "tmp") << started[0];
  EXPECT_TRUE(started[0].ends_with("\\kavelo-setup.exe")) << started[0];
  std::string launcher_arguments;
  for (const auto& argument : arguments()) launcher_arguments += " " + argument;
  EXPECT_TRUE(started[1].ends_with(" /S /R /UPDATE /ARGS" + launcher_arguments)) << started[1];
}

TEST_F(SelfUpdateWin, NoNewerReleaseIsReportedAndStartsNothing) {
  const std::string url = serve("kavelo-setup-0.1.25.exe", setup_program_);
  offer({{"version", kCurrent},
         {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}});

  auto run = self_update();
  EXPECT_EQ(run.exit_code, 0) << run.raw_out << run.err;
  EXPECT_TRUE(run.ok()) << run.raw_out;
  EXPECT_EQ(event_names(run.events), std::vector<std::string>{"update-none"});
  EXPECT_EQ(log(), (std::vector<std::string>{"updater: start", "check: no update"}));
  EXPECT_EQ(temp_entries(), 1u);
}

// A package that is not the one signed, and a download cut short: the page hears of the failure,
// the log ends with "install ok: false", and no installer is written out or started.
TEST_F(SelfUpdateWin, AFailedDownloadOrSignatureStartsNothing) {
  std::string altered = setup_program_;
  altered.back() ^= 1;
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::uint64_t> downloaded;  // none: cut short, the total is not reached
    const char* error_start;
  } cases[] = {
      {"altered package", serve("kavelo-setup-altered.exe", altered), altered.size(),
       "signature: "},
      {"cut body", serve("kavelo-setup-cut.exe", setup_program_) + "?cut_after=70000", std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer({{"version", "0.2.0"},
           {"platforms",
            {{"windows-x86_64", {{"url", c.url}, {"signature", service_->setup_signature}}}}}});
    auto run = self_update();
    EXPECT_EQ(run.exit_code, 1) << run.raw_out << run.err;
    EXPECT_TRUE(run.error().starts_with(std::string("install: ") + c.error_start)) << run.error();
    expect_announced(run, c.downloaded);
    EXPECT_EQ(event_names(run.events).back(), "update-error");
    auto lines = log();
    ASSERT_EQ(lines.size(), 4u) << run.raw_out;
    EXPECT_EQ(lines[1], "check: update 0.1.25 -> 0.2.0");
    EXPECT_EQ("install: " + lines[2].substr(std::string_view("install err: ").size()), run.error());
    EXPECT_EQ(lines[3], "install ok: false");
    EXPECT_EQ(temp_entries(), 1u);
    EXPECT_FALSE(fs::exists(work_ / "record.txt"));
    fs::remove(work_ / "tmp" / "kavelo-upd.log");
  }
}

}  // namespace
}  // namespace kavelo::test
