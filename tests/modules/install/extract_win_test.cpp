// Unpacking a module archive on Windows: the ZIP room with the cross-built libraries, the path
// rules with the names only Windows has, and the module-folder writer on the real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include "modules/install/deferred_removal.h"
#include "modules/install/extract.h"
#include "support/early_unpacking_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

namespace kavelo::modules {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::ZipFixtureEntry;

class FinishInstallWin : public ::testing::Test {
 protected:
  fs::path id_folder() const { return sandbox_ / "modules" / "m"; }
  fs::path module_folder() const { return id_folder() / "1.0.0"; }
  fs::path archive() const { return module_folder() / "_download.zip"; }

  Status unpack(const std::vector<ZipFixtureEntry>& entries) {
    fs::create_directories(module_folder());
    write_file(archive(), test::zip_archive(entries));
    return finish(nullptr);
  }

  // The install's end, and the freeing of what it replaced, as kavelo-cli waits for it before it
  // ends: a removal still under way would show its folder and hold the files it deletes.
  Status finish(EarlyUnpacking* early) {
    Status result = finish_install(archive(), module_folder(), id_folder(), "1.0.0", early);
    wait_for_removals();
    return result;
  }

  // Every path in the sandbox outside the module folder, the id folder and its parent.
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(sandbox_.path())) {
      auto relative = fs::relative(item.path(), module_folder());
      if (!relative.empty() && *relative.begin() != "..") continue;
      if (item.path() == id_folder() || item.path() == id_folder().parent_path()) continue;
      found.push_back(item.path().string());
    }
    return found;
  }

  TempDir sandbox_;
};

TEST_F(FinishInstallWin, EveryMethodIsDecodedAndBackslashNamesMakeFolders) {
  const std::string text = test::text_content(200000);
  auto result = unpack({{.name = "index.js", .content = "console.log(1)", .method = 8},
                        {.name = "lib\\deep\\z.js", .content = text, .method = 93},
                        {.name = "lib/x.js", .content = text, .method = 95},
                        {.name = "assets\\", .content = ""},
                        {.name = "./run.js", .content = "run"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "console.log(1)");
  EXPECT_EQ(read_file(module_folder() / "lib" / "deep" / "z.js"), text);
  EXPECT_EQ(read_file(module_folder() / "lib" / "x.js"), text);
  EXPECT_TRUE(fs::is_directory(module_folder() / "assets"));
  EXPECT_EQ(read_file(module_folder() / "run.js"), "run");
  EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(FinishInstallWin, DriveShareRootAndClimbingNamesAreSkipped) {
  auto result = unpack({{.name = "C:\\x.txt", .content = "drive"},
                        {.name = "C:x.txt", .content = "drive-relative"},
                        {.name = "\\\\server\\share\\x.txt", .content = "share"},
                        {.name = "\\\\?\\C:\\x.txt", .content = "device path"},
                        {.name = "\\x.txt", .content = "root"},
                        {.name = "..\\x.txt", .content = "climbs"},
                        {.name = "a\\..\\..\\x.txt", .content = "climbs later"},
                        {.name = "kept.txt", .content = "kept"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(module_folder() / "kept.txt"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(module_folder()), fs::directory_iterator()), 1);
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(FinishInstallWin, ANameThatClimbsAndComesBackFailsTheUnpack) {
  auto result = unpack({{.name = "a\\..\\b.txt", .content = "b"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "zip_slip_blocked: index=0 component=ParentDir");
}

// A device name would reach the device instead of a file, so the unpack stops at it with the
// entry's index, and the module folder stays as it was.
TEST_F(FinishInstallWin, DeviceNamesAndStreamsFailWithTheirEntry) {
  const std::string reserved =
      " is a device name that Windows reserves; it cannot name a file or folder";
  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"CON", "write_1: \"CON\"" + reserved},
           {"lib/aux.js", "write_1: \"aux.js\"" + reserved},
           {"Com1.txt", "write_1: \"Com1.txt\"" + reserved},
           {"nul\\x.js", "mkparent_1: \"nul\"" + reserved},
           {"lpt1/", "mkdir_1: \"lpt1\"" + reserved},
           {"index.js:hidden",
            "write_1: \"index.js:hidden\" holds a colon, which a Windows file or folder name "
            "cannot hold"},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(id_folder());
    auto result = unpack({{.name = "first.js", .content = "1"}, {.name = c.name, .content = "x"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(module_folder() / "first.js"));
    EXPECT_TRUE(fs::exists(archive()));
  }
}

// Content goes only to the module's own file: a hard link to a file elsewhere is replaced by a
// new file, and the other name keeps what it held.
TEST_F(FinishInstallWin, AHardLinkedFileIsReplacedNotWrittenThrough) {
  const fs::path outside = sandbox_ / "outside.txt";
  write_file(outside, "outside");
  fs::create_directories(module_folder());
  ASSERT_TRUE(CreateHardLinkW((module_folder() / "index.js").c_str(), outside.c_str(), nullptr));
  write_file(module_folder() / "old.txt", "stays");

  auto result = unpack({{.name = "index.js", .content = "new", .method = 8}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "new");
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_EQ(read_file(module_folder() / "old.txt"), "stays");
}

TEST_F(FinishInstallWin, DamagedContentAndUnknownArchivesFailWithTheReadersText) {
  auto damaged = unpack({{.name = "a.js", .content = "abc", .method = 8, .crc = 1}});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "copy_0: Invalid checksum");

  fs::remove_all(id_folder());
  fs::create_directories(module_folder());
  write_file(archive(), "no archive at all");
  auto parsed = finish_install(archive(), module_folder(), id_folder(), "1.0.0");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("zip_parse: ")) << parsed.error();
}

// The staging folder is held from the moment it is made, so that no one can move it away and put
// a link in its place while an install fills it.
TEST_F(FinishInstallWin, TheStagingFolderCannotBeMovedAwayWhileItIsFilled) {
  const std::string bytes = test::zip_archive({{.name = "index.js", .content = "new"}});
  write_file(module_folder() / "index.js", "old");
  write_file(module_folder() / "data" / "kept.json", "{}");
  write_file(archive(), bytes);
  auto early = EarlyUnpacking::start(module_folder(), archive());
  ASSERT_TRUE(early);
  // Once it holds the first entry (its local header and data: 41 bytes).
  test::write_as_downloaded(*early, archive(), bytes, 41, [&] {
    const fs::path staging = test::wait_for_staging_folder(id_folder(), "index.js");
    EXPECT_FALSE(MoveFileExW(staging.c_str(), (sandbox_ / "moved-aside").c_str(), 0));
  });
  early->ended();
  auto result = finish(early.get());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "new");
  EXPECT_EQ(read_file(module_folder() / "data" / "kept.json"), "{}");
  EXPECT_FALSE(GetFileAttributesW(module_folder().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavelo::modules
