// The hand-over to a setup program, run the way the launcher runs it: a probe process hands a
// cross-built setup program over and must end with exit code 0; the setup program records where
// it was started from and with which command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/windows_text.h"
#include "support/fake_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kavelo::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

std::string utf8(const fs::path& path) {
  return lossy_utf8_from_wide(path.native());
}

// Waits for the record, which the setup program writes after the probe has ended.
std::string wait_for(const fs::path& record) {
  for (int i = 0; i < 300 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return read_file(record);
}

TEST(InstallerHandoverWin, StartsTheSetupProgramFromAFreshTempFolderAndEndsWithZero) {
  TempDir work;
  const fs::path record = work / "record.txt";
  const std::string temp = utf8(work / "temp");
  fs::create_directories(work / "temp");
  auto run = test::run_process(
      {utf8(test::fake_program("handover-probe.exe")), "--flag", "two words"},
      {.env = {{"KAVELO_PROBE_PACKAGE", utf8(test::fake_program("fake-setup.exe"))},
               {"KAVELO_FAKE_SETUP_RECORD", utf8(record)},
               {"TMP", temp},
               {"TEMP", temp}}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;

  std::string text = wait_for(record);
  ASSERT_FALSE(text.empty()) << "the setup program did not run";
  const std::string program = text.substr(0, text.find('\n'));
  const std::string command_line = text.substr(program.size() + 1);
  // A fresh folder of its own under the temporary folder.
  EXPECT_EQ(fs::path(wide_from_utf8(program)).parent_path().parent_path(),
            fs::path(wide_from_utf8(temp)))
      << program;
  EXPECT_TRUE(program.ends_with("\\kavelo-setup.exe")) << program;
  EXPECT_TRUE(command_line.ends_with(" /S /R /UPDATE /ARGS --flag \"two words\"\n"))
      << command_line;
}

TEST(InstallerHandoverWin, AnUnrecognisedPackageIsRefusedAndTheProbeRunsOn) {
  TempDir work;
  test::write_file(work / "package.txt", "plain text");
  auto run = test::run_process({utf8(test::fake_program("handover-probe.exe"))},
                               {.env = {{"KAVELO_PROBE_PACKAGE", utf8(work / "package.txt")}}});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(run.out.starts_with("unrecognised package kind")) << run.out;
}

}  // namespace
}  // namespace kavelo::update
