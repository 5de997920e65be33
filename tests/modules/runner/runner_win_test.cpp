// Module workers on Windows, with real processes: a small stand-in for node.exe, cross-built with
// the tests (tests/fake_programs/fake_node_win.cpp), acts on files beside the module's index.js.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "core/windows_text.h"
#include "modules/runner/runner.h"
#include "recording_sink.h"
#include "support/temp_dir.h"

namespace kavelo::modules {
namespace {

namespace fs = std::filesystem;
using test::RecordingSink;
using test::TempDir;
using test::write_file;
using Lines = std::vector<std::string>;

std::string utf8(const fs::path& path) {
  return lossy_utf8_from_wide(path.native());
}

// The folder of the cross-built stand-in for node.exe.
fs::path fake_node_folder() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length)).parent_path() / "fake";
}

class RunnerWin : public ::testing::Test {
 protected:
  // Declared before local, whose initializer reads data.path(); swapping the two would read a
  // member that is not yet constructed.
  TempDir data;
  test::ScopedEnv local{"LOCALAPPDATA", utf8(data.path())};
  EnvVars with_node{{"PATH", utf8(fake_node_folder())}};

  fs::path install(const std::string& id, const std::string& version = "1.0") {
    // The layout run_module searches: install("big") gives Lumadeck\modules\big\1.0 under the
    // temporary folder. Installing the same id and version again returns the same folder and
    // leaves its other files in place.
    fs::path folder = data.path() / "Lumadeck" / "modules" / fs::path(wide_from_utf8(id)) /
                      fs::path(wide_from_utf8(version));
    write_file(folder / "index.js", "// run by the stand-in\n");
    return folder;
  }

  // Runs the module in this process and follows the worker to its end.
  Result<std::uint32_t> run(const std::string& id, const EnvVars& env, RecordingSink& sink,
                            const std::string& version = "1.0") {
    auto pid = run_module(id, version, env, sink);
    // The events arrive while the worker runs, so a test may look at the sink only after this
    // wait. It also keeps the sink, a local of the test, alive until nothing writes to it.
    wait_for_workers();
    return pid;
  }

  // The "name=value" lines of the stand-in's report, by name.
  static std::map<std::string, std::string> report(const RecordingSink& sink) {
    std::map<std::string, std::string> out;
    for (const auto& line : sink.lines("stdout")) {
      auto equals = line.find('=');
      // Cut at the first equals sign, so a value may hold more of them. Lines without one are
      // skipped, and a repeated name keeps its last value.
      if (equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return out;
  }
};

TEST_F(RunnerWin, SplitsOutputIntoLinesAndReportsTheExitCode) {
  struct Case {
    const char* what;
    std::string out;
    // Text for exit.txt. The last case is status 0xC0000005, or 3221225477 unsigned; less
    // 4294967296 that is -1073741819, the signed form the exit line must show.
    std::string exit_code;
    Lines stdout_lines;
    std::string exit_line;
  };
  const Case cases[] = {
      {"CRLF endings", "a\r\nb\n", "0", {"a", "b"}, "exit code 0"},
      {"empty line", "a\n\n", "3", {"a", ""}, "exit code 3"},
      {"lone CR stays", "a\rb\n", "0", {"a\rb"}, "exit code 0"},
      {"tail without LF", "x\ntail", "0", {"x", "tail"}, "exit code 0"},
      {"tail CR kept", "tail\r", "0", {"tail\r"}, "exit code 0"},
      {"invalid UTF-8 dropped",
       "before\n\xFF\xFE bad\nafter\n",
       "0",
       {"before", "after"},
       "exit code 0"},
      {"nothing at all", "", "0", {}, "exit code 0"},
      {"access violation status", "", "-1073741819", {}, "exit code -1073741819"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path folder = install("lines");
    write_file(folder / "stdout.bin", c.out);
    // The same in every case: it shows that the error stream stays apart from stdout, whatever
    // stdout holds, and loses its CRLF too.
    write_file(folder / "stderr.bin", "err line\r\n");
    write_file(folder / "exit.txt", c.exit_code);
    // A new sink for each case, since the lines of earlier runs would otherwise be compared again.
    // The folder is shared, and its three files are rewritten each time.
    RecordingSink sink;
    auto pid = run("lines", with_node, sink);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(sink.lines("stdout"), c.stdout_lines);
    EXPECT_EQ(sink.lines("stderr"), Lines{"err line"});
    EXPECT_EQ(sink.lines("exit"), Lines{c.exit_line});
    for (const auto& event : sink.events()) EXPECT_EQ(event.payload["id"], "lines");
  }
}

TEST_F(RunnerWin, RelaysAOneMegabyteLineAsOneEvent) {
  fs::path folder = install("big");
  // 1 << 20 is 1,048,576 bytes. The LF added on writing ends the line and is not part of the
  // event.
  const std::string line(1 << 20, 'x');
  write_file(folder / "stdout.bin", line + "\n");
  RecordingSink sink;
  ASSERT_TRUE(run("big", with_node, sink));
  EXPECT_EQ(sink.lines("stdout"), Lines{line});
}

TEST_F(RunnerWin, StartsNodeWithTheEntryPathAsOneArgumentInTheModuleFolder) {
  // Both the id and the version hold a space, so a command line without quotes would break the
  // entry path into several arguments and argc would exceed 2, the program and the path.
  fs::path folder = install("with space", "1.0 beta");
  // An empty file names no variables, but the report still gives the argument count, the argument
  // and the working folder.
  write_file(folder / "report.txt", "");
  RecordingSink sink;
  auto first = run("with space", with_node, sink, "1.0 beta");
  ASSERT_TRUE(first) << first.error();
  auto seen = report(sink);
  EXPECT_EQ(seen["argc"], "2");
  EXPECT_EQ(seen["arg"], utf8(folder / "index.js"));
  EXPECT_EQ(seen["cwd"], utf8(folder));

  RecordingSink again;
  auto second = run("with space", with_node, again, "1.0 beta");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
}

TEST_F(RunnerWin, AppliesVariablesOnTopOfTheLauncherEnvironmentIgnoringCase) {
  fs::path folder = install("env");
  write_file(folder / "report.txt", "Path\nKAVELO_INHERITED\nLUMADECK_TOKEN\n");
  test::ScopedEnv inherited("KAVELO_INHERITED", "from the launcher");
  test::ScopedEnv launcher_path("Path", "C:\\launcher-path");
  // "PATH" in the request replaces the launcher's "Path" rather than adding a second entry.
  EnvVars env{{"PATH", utf8(fake_node_folder())}, {"LUMADECK_TOKEN", "tok 한국어"}};
  RecordingSink sink;
  ASSERT_TRUE(run("env", env, sink));
  auto seen = report(sink);
  EXPECT_EQ(seen["Path"], utf8(fake_node_folder()));
  EXPECT_EQ(seen["Path entries"], "1");
  EXPECT_EQ(seen["KAVELO_INHERITED"], "from the launcher");
  EXPECT_EQ(seen["LUMADECK_TOKEN"], "tok 한국어");
}

TEST_F(RunnerWin, RefusesWhatCannotStart) {
  RecordingSink sink;
  // run_module is called directly because a refused start leaves no worker to wait for. One sink
  // serves all the refusals, so the last check covers every one of them.
  EXPECT_EQ(run_module("absent", "1.0", with_node, sink).error(), "entrypoint_missing");
  // Here index.js is a folder: a path that merely exists does not count as an entry point.
  fs::create_directories(data.path() / "Lumadeck" / "modules" / "dir" / "1.0" / "index.js");
  EXPECT_EQ(run_module("dir", "1.0", with_node, sink).error(), "entrypoint_missing");

  // From here on the entry point exists, so the refusals below concern the program or the
  // variables.
  install("m");
  TempDir empty;
  EXPECT_EQ(run_module("m", "1.0", {{"PATH", utf8(empty.path())}}, sink).error(),
            "spawn: program not found");
  // The explicit length keeps all three bytes; built from the literal alone, the string would end
  // at "x" and hold no nul.
  EXPECT_EQ(run_module("m", "1.0", {{"A", std::string("x\0y", 3)}}, sink).error(),
            "spawn: nul byte found in provided data");

  // A node.exe that is no program: the system's refusal with its code.
  TempDir broken;
  write_file(broken / "node.exe", "not a program");
  auto refused = run_module("m", "1.0", {{"PATH", utf8(broken.path())}}, sink);
  ASSERT_FALSE(refused);
  // Only the two ends are compared, because the words between them come from the system and vary
  // with its language.
  EXPECT_TRUE(refused.error().starts_with("spawn: ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" (os error 193)")) << refused.error();
  EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace kavelo::modules
