// kavelo-cli.exe under Windows: the commands of this build end to end, in a process of its own.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/windows_text.h"
#include "support/cli.h"
#include "support/temp_dir.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using test::run_cli;
using test::run_cli_raw;
using test::TempDir;

// The native path is wide text on Windows. Converting it directly avoids the narrow code page that
// path::string() would go through.
std::string utf8(const fs::path& path) {
  return lossy_utf8_from_wide(path.native());
}

// Each test gets a temporary folder of its own, handed to the command line program as
// LOCALAPPDATA.
class CliWin : public ::testing::Test {
 protected:
  TempDir data;
  // The initializer reads `data`, so `data` has to be declared before it.
  test::RunOptions options{.env = {{"LOCALAPPDATA", utf8(data.path())}}};

  // TearDown also runs after a failed assertion, so a token saved by a test that stopped halfway
  // is still cleared. The temporary folder still exists then, because members are destroyed later.
  void TearDown() override { run_cli("clear_token", Json::object(), options); }
};

TEST_F(CliWin, TokenCommandsRoundTripUnicodeArguments) {
  EXPECT_EQ(run_cli("save_token", {{"token", "토큰 \xF0\x9F\x98\x80"}}, options).outcome,
            Json({{"ok", nullptr}}));
  EXPECT_EQ(run_cli("load_token", Json::object(), options).outcome,
            Json({{"ok", "토큰 \xF0\x9F\x98\x80"}}));
  EXPECT_EQ(run_cli("clear_token", Json::object(), options).outcome, Json({{"ok", nullptr}}));
  // Loading after a clear is a success with a null value, not an error.
  EXPECT_EQ(run_cli("load_token", Json::object(), options).outcome, Json({{"ok", nullptr}}));
}

TEST_F(CliWin, QueriesAndUninstallWorkOnTheModulesRoot) {
  // The modules root is Lumadeck\modules below LOCALAPPDATA, with one folder for the id and one
  // below it for the version. An empty index.js is enough for the module to count as installed.
  const fs::path module = data.path() / "Lumadeck" / "modules" / "m" / "1.0";
  test::write_file(module / "index.js", "");
  EXPECT_EQ(run_cli("is_installed", {{"id", "m"}, {"version", "1.0"}}, options).outcome["ok"],
            true);
  EXPECT_EQ(run_cli("installed_versions", {{"id", "m"}}, options).outcome["ok"],
            Json::array({"1.0"}));
  EXPECT_EQ(run_cli("module_path", {{"id", "m"}, {"version", "1.0"}}, options).outcome["ok"],
            utf8(module));
  auto removed = run_cli("uninstall_module", {{"id", "m"}, {"version", "1.0"}}, options);
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_FALSE(fs::exists(module));
}

TEST_F(CliWin, RunModulePrintsTheWorkersOutputBeforeItsOutcome) {
  const fs::path module = data.path() / "Lumadeck" / "modules" / "m" / "1.0";
  test::write_file(module / "index.js", "");
  test::write_file(module / "stdout.bin", "hello\r\n");
  test::write_file(module / "exit.txt", "7");
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The "fake" folder lies beside the test executable, so it is found from the executable's own
  // path whatever the current folder is.
  const std::string fake = utf8(fs::path(std::wstring(self, length)).parent_path() / "fake");
  auto run = run_cli("run_module", {{"id", "m"}, {"version", "1.0"}, {"envVars", {{"PATH", fake}}}},
                     options);
  ASSERT_TRUE(run.ok()) << run.raw_out << run.err;
  EXPECT_TRUE(run.outcome["ok"].is_number_unsigned());
  // The exit may be reported before the last output line: the streams are not ordered.
  std::vector<Json> payloads;
  for (const auto& event : run.events_named("module-log")) payloads.push_back(event["payload"]);
  // The matcher ignores order but not number, so a lost, repeated or additional log event fails.
  EXPECT_THAT(payloads, ::testing::UnorderedElementsAre(
                            Json({{"id", "m"}, {"stream", "stdout"}, {"line", "hello"}}),
                            Json({{"id", "m"}, {"stream", "exit"}, {"line", "exit code 7"}})));
  EXPECT_EQ(run.raw_out.find('\r'), std::string::npos);  // lines end in a bare line feed
}

// A command that runs and fails exits with 1, while arguments that are not JSON exit with 2.
TEST_F(CliWin, UnreachableServiceAndBadUsageAnswerClearly) {
  auto install = run_cli("install_module",
                         {{"id", "m"},
                          {"version", "1.0"},
                          {"downloadUrl", "http://127.0.0.1:1/m.zip"},
                          {"token", "t"},
                          {"expectedSha256", "00"}},
                         options);
  EXPECT_EQ(install.exit_code, 1);
  EXPECT_TRUE(install.error().starts_with("send: ")) << install.error();
  EXPECT_EQ(run_cli("open_dashboard", {{"url", "https://x"}, {"token", "t"}}, options).exit_code,
            1);
  EXPECT_EQ(run_cli_raw({"self-update"}, options).exit_code, 1);
  EXPECT_EQ(run_cli_raw({"is_installed", "{not json"}, options).exit_code, 2);
  EXPECT_EQ(run_cli("no_such_command", Json::object(), options).error(),
            "Command no_such_command not found");
}

}  // namespace
}  // namespace kavelo
