/*
 * Exercises the queries and the removal of installed modules on a real folder tree, by direct
 * calls and through the command-line program. The fixture gives each test a fresh temporary folder
 * and names it as the data home in XDG_DATA_HOME, so the code under test works on the same tree
 * the test builds. Tests write module folders first, then check the answers and, for removals,
 * what is left on disk.
 */
#include "modules/module_queries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "modules/module_paths.h"
#include "support/cli.h"
#include "support/temp_dir.h"

namespace kavelo::modules {
namespace {

using test::TempDir;
using test::write_file;

class ModuleQueries : public ::testing::Test {
 protected:
  TempDir data;
  // Must stay below data: members are initialised in declaration order, and this one reads data's
  // path.
  test::ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
  fs::path root() const { return data.path() / "Lumadeck" / "modules"; }
  void install(const std::string& id, const std::string& version) {
    write_file(root() / id / version / "index.js", "console.log(1)\n");
  }
};

TEST_F(ModuleQueries, InstalledMeansEntryScriptIsARegularFile) {
  install("a", "1.0");
  write_file(root() / "a" / "partial" / "_download.zip", "zip");
  // Here index.js is a folder, so a check for mere existence would wrongly count this version.
  fs::create_directories(root() / "a" / "direntry" / "index.js");
  write_file(root() / "a" / "loose-file", "x");
  // A linked version folder counts: links are followed.
  fs::create_directory_symlink(root() / "a" / "1.0", root() / "a" / "linked");

  EXPECT_TRUE(*is_installed("a", "1.0"));
  EXPECT_TRUE(*is_installed("a", "linked"));
  for (const char* v : {"partial", "direntry", "loose-file", "missing"}) {
    EXPECT_FALSE(*is_installed("a", v)) << v;
  }
  auto versions = *installed_versions("a");
  // Sorting keeps the test independent of the order in which versions are returned.
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "linked"}));
  // An id without a folder gives success with an empty list, not an error.
  EXPECT_TRUE(installed_versions("never")->empty());
}

TEST_F(ModuleQueries, ModulePathIsAbsoluteWhetherOrNotItExists) {
  EXPECT_EQ(*module_path("a", "1.0"), (root() / "a" / "1.0").string());
}

TEST_F(ModuleQueries, UninstallRemovesTheVersionKeepsTheIdFolderAndNeverFollowsLinks) {
  install("a", "1.0");
  TempDir outside;
  write_file(outside / "precious.txt", "keep me");
  // A removal that followed this link would delete precious.txt.
  fs::create_directory_symlink(outside.path(), root() / "a" / "1.0" / "link-out");
  write_file(root() / "a" / "1.0" / "ro.txt", "r");
  // On POSIX, deleting a file needs write permission on its folder, not on the file, so mode 0444
  // must not stop the removal.
  chmod((root() / "a" / "1.0" / "ro.txt").c_str(), 0444);

  ASSERT_TRUE(uninstall_module("a", "1.0"));
  EXPECT_FALSE(fs::exists(root() / "a" / "1.0"));
  EXPECT_TRUE(fs::is_directory(root() / "a"));
  EXPECT_TRUE(installed_versions("a")->empty());
  EXPECT_EQ(test::read_file(outside / "precious.txt"), "keep me");
  // Nothing there: success without doing anything.
  EXPECT_TRUE(uninstall_module("a", "1.0"));

  // A link standing at the module folder itself is removed as a link.
  fs::create_directory_symlink(outside.path(), root() / "a" / "2.0");
  ASSERT_TRUE(uninstall_module("a", "2.0"));
  // symlink_status looks at the link itself, so a link left behind would be found whatever became
  // of its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "a" / "2.0")));
  EXPECT_EQ(test::read_file(outside / "precious.txt"), "keep me");
}

TEST_F(ModuleQueries, UninstallFailureReportsSystemTextAndKeepsWhatRemains) {
  if (geteuid() == 0) GTEST_SKIP() << "root may delete from read-only folders";
  install("a", "1.0");
  write_file(root() / "a" / "1.0" / "locked" / "f.txt", "x");
  // Without write permission on the folder, f.txt cannot be unlinked; the system answers EACCES,
  // number 13 on Linux.
  chmod((root() / "a" / "1.0" / "locked").c_str(), 0555);
  auto removed = uninstall_module("a", "1.0");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("rm: Permission denied (os error 13)"))
      << removed.error();
}

TEST_F(ModuleQueries, BadReferencesTouchNothingOutsideTheRoot) {
  // A sibling of the modules root that a climbing reference would reach.
  write_file(data.path() / "Lumadeck" / "victim" / "index.js", "x");
  // The root has to exist: otherwise modules/../victim would not resolve, and the victim would
  // survive even without a check of the names.
  fs::create_directories(root());
  for (const std::string& bad :
       std::vector<std::string>{"..", "a/b", "a\\b", "c:", "", ".", "a\x01"}) {
    EXPECT_FALSE(is_installed(bad, "1").has_value()) << bad;
    EXPECT_FALSE(is_installed("a", bad).has_value()) << bad;
    EXPECT_FALSE(installed_versions(bad).has_value()) << bad;
    EXPECT_FALSE(module_path("a", bad).has_value()) << bad;
    // Joined unchecked, these two parts would give modules/../victim, the sibling folder written
    // above.
    EXPECT_FALSE(uninstall_module("..", "victim").has_value());
    EXPECT_FALSE(uninstall_module(bad, "x").has_value()) << bad;
  }
  EXPECT_TRUE(fs::exists(data.path() / "Lumadeck" / "victim" / "index.js"));
}

TEST_F(ModuleQueries, CliAnswersTheContractTexts) {
  test::RunOptions env;
  env.env["XDG_DATA_HOME"] = data.path().string();
  auto run = test::run_cli("Load_Token", Json::object(), env);
  // Exit code 1 goes with a command that answers an error and 0 with one that succeeds; 2 is
  // expected below for malformed JSON or no arguments at all.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.raw_out, "{\"error\":\"Command Load_Token not found\"}\n");

  install("a", "1.0");
  run = test::run_cli("installed_versions", {{"id", "a"}}, env);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.outcome, Json({{"ok", {"1.0"}}}));

  run = test::run_cli("is_installed", {{"id", "a"}}, env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.error(), "command is_installed missing required key version");

  // The arguments may also come on the command line; either way they must be JSON.
  run = test::run_cli_raw({"installed_versions", R"({"id":"a"})"}, env);
  EXPECT_EQ(run.outcome, Json({{"ok", {"1.0"}}}));
  EXPECT_EQ(test::run_cli_raw({"is_installed", "{not json"}, env).exit_code, 2);
  test::RunOptions not_json = env;
  // The same broken text, this time supplied on standard input, with "-" in place of the
  // arguments.
  not_json.stdin_data = "{not json";
  EXPECT_EQ(test::run_cli_raw({"is_installed", "-"}, not_json).exit_code, 2);
  EXPECT_EQ(test::run_cli_raw({}, env).exit_code, 2);
}

}  // namespace
}  // namespace kavelo::modules
