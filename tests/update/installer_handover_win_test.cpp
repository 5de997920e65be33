// The hand-over to a setup program, run the way the launcher runs it: a probe process hands a
// cross-built setup program over, as the package itself or inside a ZIP package, and must end
// with exit code 0; the setup program records where it was started from and with which command
// line. A package whose installer cannot be copied out leaves nothing in the temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/windows_text.h"
#include "support/fake_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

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
  const std::string setup = read_file(test::fake_program("fake-setup.exe"));
  struct Case {
    const char* name;
    std::string package;
    const char* installer;  // the file started, as named in the fresh folder
  } cases[] = {
      {"setup program", setup, "kavelo-setup.exe"},
      {"archive",
       test::zip_archive(
           {{.name = "README.txt", .content = "read me"},
            {.name = "bin/Kavelo_0.2.0_x64-setup.exe", .content = setup, .method = 8}}),
       "Kavelo_0.2.0_x64-setup.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path record = work / "record.txt";
    const std::string temp = utf8(work / "temp");
    fs::create_directories(work / "temp");
    test::write_file(work / "package", c.package);
    auto run =
        test::run_process({utf8(test::fake_program("handover-probe.exe")), "--flag", "two words"},
                          {.env = {{"KAVELO_PROBE_PACKAGE", utf8(work / "package")},
                                   {"KAVELO_FAKE_SETUP_RECORD", utf8(record)},
                                   {"TMP", temp},
                                   {"TEMP", temp}}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;

    std::string text = wait_for(record);
    ASSERT_FALSE(text.empty()) << "the setup program did not run";
    const std::string program = text.substr(0, text.find('\n'));
    const std::string command_line = text.substr(program.size() + 1);
    // A fresh folder of its own under the temporary folder.
    const fs::path started = fs::path(wide_from_utf8(program));
    EXPECT_EQ(started.parent_path().parent_path(), fs::path(wide_from_utf8(temp))) << program;
    EXPECT_EQ(utf8(started.filename()), c.installer) << program;
    EXPECT_EQ(read_file(started), setup);
    EXPECT_TRUE(command_line.ends_with(" /S /R /UPDATE /ARGS --flag \"two words\"\n"))
        << command_line;
  }
}

// The installer's entry is found, but its content does not match its CRC-32: the copy fails
// after the fresh folder was made, and the folder goes again.
TEST(InstallerHandoverWin, ADamagedInstallerEntryLeavesNothingBehind) {
  TempDir work;
  const std::string temp = utf8(work / "temp");
  fs::create_directories(work / "temp");
  test::write_file(work / "package.zip",
                   test::zip_archive({{.name = "setup.exe",
                                       .content = read_file(test::fake_program("fake-setup.exe")),
                                       .method = 8,
                                       .crc = 0x12345678}}));
  auto run = test::run_process(
      {utf8(test::fake_program("handover-probe.exe"))},
      {.env = {
           {"KAVELO_PROBE_PACKAGE", utf8(work / "package.zip")}, {"TMP", temp}, {"TEMP", temp}}});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(run.out.starts_with("archive: ")) << run.out;
  EXPECT_NE(run.out.find("Invalid checksum"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(work / "temp"));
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
