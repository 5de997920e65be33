#include "modules/install/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "modules/install/deferred_removal.h"
#include "modules/install/download_file.h"
#include "modules/install/early_unpacking.h"
#include "modules/install/module_folder_writer.h"
#include "modules/install/staging_cleanup.h"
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

// A modules tree in a sandbox: the id folder "m" with the module folder of version 1.2.0, into
// which the archive was downloaded. Whatever the sandbox holds besides is checked to stay as it
// was.
class UnpackingSandbox : public ::testing::Test {
 protected:
  fs::path id_folder() const { return sandbox_ / "modules" / "m"; }
  fs::path module_folder() const { return id_folder() / version_; }
  fs::path archive() const { return module_folder() / "_download.zip"; }
  fs::path outside() const { return sandbox_ / "outside"; }

  void place_archive(const std::string& bytes) {
    fs::create_directories(module_folder());
    write_file(archive(), bytes);
  }
  // Makes the archive with python3's zipfile from (name, content) pairs, in this order; a name
  // ending in "/" or "\" is written as a folder.
  void place_python_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string script =
        "import zipfile, sys\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n  pass\n";
    for (const auto& [name, content] : entries) {
      script += "  z.writestr(zipfile.ZipInfo(" + python_bytes(name) + ".decode()), " +
                python_bytes(content) + ")\n";
    }
    fs::create_directories(module_folder());
    test::run_tool({test::python_command(), "-c", script, archive().string()}, sandbox_.path());
  }
  Status finish(const std::string& version, const FreeSpaceProbe& free_space = system_free_space) {
    std::unique_ptr<EarlyUnpacking> early = early_ ? start_early_unpacking() : nullptr;
    Status result =
        finish_install(archive(), module_folder(), id_folder(), version, early.get(), free_space);
    wait_for_removals();  // as kavelo-cli does before it ends
    return result;
  }
  Status finish() { return finish(version_); }

  // Writes the placed archive again piece by piece, the way the download writes it, with an
  // early unpacking following it.
  std::unique_ptr<EarlyUnpacking> start_early_unpacking() {
    auto early = EarlyUnpacking::start(module_folder(), archive());
    EXPECT_TRUE(early);
    // Pieces of an odd size, so that headers and data straddle them.
    if (fs::exists(archive())) {
      test::write_as_downloaded(*early, archive(), read_file(archive()), 4093);
    }
    early->ended();
    return early;
  }

  // Everything below the sandbox: files with their content, folders marked "/".
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(sandbox_.path());
         it != fs::recursive_directory_iterator(); ++it) {
      std::string name = it->path().lexically_relative(sandbox_.path()).generic_string();
      found[name] = it->is_directory() ? "/" : read_file(it->path());
    }
    return found;
  }

  static std::string python_bytes(const std::string& text) {
    std::string literal = "b'";
    for (unsigned char c : text) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      literal += escaped;
    }
    return literal + "'";
  }

  // Every path below the sandbox that is not inside the module folder or `allowed`.
  std::vector<std::string> strays(const std::vector<fs::path>& allowed = {}) const {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(sandbox_.path());
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& path = it->path();
      bool expected = path == sandbox_ / "modules" || path == id_folder() ||
                      path.string().starts_with(module_folder().string());
      for (const auto& a : allowed) expected |= path.string().starts_with(a.string());
      if (!expected) found.push_back(path.string());
    }
    return found;
  }

  TempDir sandbox_;
  std::string version_ = "1.2.0";
  bool early_ = false;  // the archive is unpacked early, as it arrives
};

// Every unpacking test runs twice: with the archive unpacked once complete, and unpacked early
// while it arrives. The outcome must be the same.
class FinishInstall : public UnpackingSandbox, public ::testing::WithParamInterface<bool> {
 protected:
  FinishInstall() { early_ = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Unpacking, FinishInstall, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Early" : "Complete"; });

TEST_P(FinishInstall, UnpacksFilesAndFoldersAndDeletesTheArchive) {
  auto src = sandbox_ / "src";
  write_file(src / "index.js", "console.log('hi')\n");
  write_file(src / "lib/util/strings.js", test::text_content(50000));
  write_file(src / "assets/logo.bin", test::random_content(30000));
  // Large enough to be decoded and written by two threads.
  write_file(src / "data/corpus.txt", test::text_content(5 << 20));
  fs::create_directories(src / "empty-folder");
  fs::create_directories(module_folder());
  test::run_tool({"zip", "-q", "-r", archive().string(), "."}, src);

  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "console.log('hi')\n");
  EXPECT_EQ(read_file(module_folder() / "lib/util/strings.js"), test::text_content(50000));
  EXPECT_EQ(read_file(module_folder() / "assets/logo.bin"), test::random_content(30000));
  EXPECT_TRUE(read_file(module_folder() / "data/corpus.txt") == test::text_content(5 << 20));
  EXPECT_TRUE(fs::is_directory(module_folder() / "empty-folder"));
  EXPECT_FALSE(fs::exists(archive()));
}

TEST_P(FinishInstall, NamesOutsideTheFolderAreSkippedAndOthersNormalised) {
  place_python_archive({
      {"first.txt", "1"},
      {"../evil.txt", "climbs out"},
      {"/abs.txt", "rooted"},
      {"\\rooted.txt", "rooted"},
      {"C:/drive.txt", "drive"},
      {"\\\\server\\share\\unc.txt", "share"},
      {"a/../../escape.txt", "climbs out later"},
      {"./run.js", "run"},
      {"sub\\win.txt", "backslashes"},
      {"winfolder\\", ""},
      {"deep/er/file.txt", "parents made on the way"},
  });
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "first.txt"), "1");
  EXPECT_EQ(read_file(module_folder() / "run.js"), "run");
  EXPECT_EQ(read_file(module_folder() / "sub" / "win.txt"), "backslashes");
  EXPECT_TRUE(fs::is_directory(module_folder() / "winfolder"));
  EXPECT_EQ(read_file(module_folder() / "deep/er/file.txt"), "parents made on the way");
  EXPECT_EQ(strays(), std::vector<std::string>{});
  std::vector<std::string> written;
  for (const auto& item : fs::directory_iterator(module_folder())) {
    written.push_back(item.path().filename().string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"deep", "first.txt", "run.js", "sub", "winfolder"}));
}

TEST_P(FinishInstall, NamesWithNulAreSkipped) {
  place_archive(test::zip_archive({{.name = std::string("nul\0../../x.txt", 15), .content = "x"},
                                   {.name = "kept.txt", .content = "k"}}));
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "kept.txt"), "k");
  EXPECT_FALSE(fs::exists(module_folder() / "nul"));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_P(FinishInstall, AParentComponentLeftInANameFailsTheWholeUnpack) {
  fs::create_directories(id_folder() / "1.0.0");
  place_python_archive({{"first.txt", "1"}, {"a/../b.txt", "b"}, {"later.txt", "l"}});
  auto result = finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "zip_slip_blocked: index=1 component=ParentDir");
  EXPECT_FALSE(fs::exists(module_folder() / "first.txt"));
  EXPECT_FALSE(fs::exists(module_folder() / "b.txt"));
  EXPECT_FALSE(fs::exists(module_folder() / "later.txt"));
  EXPECT_TRUE(fs::exists(archive()));
  EXPECT_TRUE(fs::exists(id_folder() / "1.0.0"));
}

// A failure anywhere leaves the module folder exactly as it was: a new version stays
// uninstalled even when its entry script came first, and an installed one keeps every earlier
// file, including those the archive does not hold.
TEST_P(FinishInstall, FailuresNameTheEntryAndLeaveTheFolderAsItWas) {
  std::string text = test::text_content(3000);
  struct Case {
    std::vector<ZipFixtureEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {{{.name = "index.js", .content = "new"},
        {.name = "bad.txt", .content = text, .method = 8, .crc = 7}},
       "copy_1: Invalid checksum"},
      {{{.name = "index.js", .content = "new"},
        {.name = "large.txt", .content = test::text_content(5 << 20), .method = 8, .crc = 7}},
       "copy_1: Invalid checksum"},
      {{{.name = "index.js", .content = "new"}, {.name = "index.js/inner.txt", .content = "x"}},
       "mkparent_1: Not a directory (os error 20)"},
      {{{.name = "index.js", .content = "new"}, {.name = "index.js/", .content = ""}},
       "mkdir_1: Not a directory (os error 20)"},
      {{{.name = "index.js", .content = "new"}, {.name = "dir/"}, {.name = "dir", .content = "x"}},
       "write_2: Is a directory (os error 21)"},
      {{{.name = "index.js", .content = "new"}, {.name = "secret", .content = "s", .flags = 1}},
       "zip_entry_1: unsupported Zip archive: Password required to decrypt file"},
      {{{.name = "index.js", .content = "new"}, {.name = "x", .method = 98, .raw = ""}},
       "zip_entry_1: unsupported Zip archive: Compression method not supported"},
  };
  for (bool installed_before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error + (installed_before ? " (reinstall)" : " (new version)"));
      fs::remove_all(module_folder());
      if (installed_before) {
        write_file(module_folder() / "index.js", "old");
        write_file(module_folder() / "data/kept.json", "{}");
      }
      place_archive(test::zip_archive(c.entries));
      auto result = finish();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      if (installed_before) {
        EXPECT_EQ(read_file(module_folder() / "index.js"), "old");
        EXPECT_EQ(read_file(module_folder() / "data/kept.json"), "{}");
      } else {
        EXPECT_FALSE(fs::exists(module_folder() / "index.js"));
      }
      EXPECT_TRUE(fs::exists(archive()));
      // Nothing but the version folder: the staging folder went with the failure.
      EXPECT_EQ(std::distance(fs::directory_iterator(id_folder()), fs::directory_iterator()), 1);
    }
  }
}

// File entries are written by several threads, largest first, so a later entry can fail before
// an earlier one does; the failure reported is still the one met first in entry order, and the
// files already written in parallel never make a half version.
TEST_P(FinishInstall, ThreadsReportTheFailureOfTheEarliestEntry) {
  const std::string big = test::random_content(2 << 20);
  const std::string small = test::text_content(2000);
  std::vector<ZipFixtureEntry> good;
  for (int i = 0; i < 40; ++i) {
    good.push_back({.name = "lib/f" + std::to_string(i) + ".txt",
                    .content = test::text_content(3000, i),
                    .method = 8});
  }
  struct Case {
    std::vector<ZipFixtureEntry> tail;  // after index.js and the 40 good files
    std::string error;
  };
  const Case cases[] = {
      // The big entry is taken first and fails last; the small one fails at once.
      {{{.name = "big.bin", .content = big, .method = 8, .crc = 1},
        {.name = "small.txt", .content = small, .method = 8, .crc = 2}},
       "copy_41: Invalid checksum"},
      {{{.name = "small.txt", .content = small, .method = 8, .crc = 2},
        {.name = "big.bin", .content = big, .method = 8, .crc = 1}},
       "copy_41: Invalid checksum"},
      // A refusal met while the entries are judged, after a file that fails while written.
      {{{.name = "big.bin", .content = big, .method = 8, .crc = 1},
        {.name = "a/../b", .content = "b"}},
       "copy_41: Invalid checksum"},
      {{{.name = "big.bin", .content = big, .method = 8},
        {.name = "x", .method = 98, .raw = ""},
        {.name = "late.txt", .content = small, .method = 8, .crc = 2}},
       "zip_entry_42: unsupported Zip archive: Compression method not supported"},
  };
  for (bool installed_before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error + (installed_before ? " (reinstall)" : " (new version)"));
      fs::remove_all(module_folder());
      if (installed_before) write_file(module_folder() / "index.js", "old");
      std::vector<ZipFixtureEntry> entries{{.name = "index.js", .content = "new"}};
      entries.insert(entries.end(), good.begin(), good.end());
      entries.insert(entries.end(), c.tail.begin(), c.tail.end());
      place_archive(test::zip_archive(entries));
      auto result = finish();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      if (installed_before) {
        EXPECT_EQ(read_file(module_folder() / "index.js"), "old");
      } else {
        EXPECT_FALSE(fs::exists(module_folder() / "index.js"));
      }
      EXPECT_FALSE(fs::exists(module_folder() / "lib"));
      EXPECT_TRUE(fs::exists(archive()));
      EXPECT_EQ(std::distance(fs::directory_iterator(id_folder()), fs::directory_iterator()), 1);
    }
  }
}

// An archive of more entries than the reader holds records of is judged and written a window of
// entries at a time: every entry is unpacked, and a failure in a later window still names its
// entry and leaves the folder as it was.
TEST_P(FinishInstall, ArchivesOfMoreEntriesThanTheReaderHoldsUnpackWhole) {
  constexpr std::size_t kEntries = 2 * zip::ZipArchive::kRecordsHeld + 3;
  constexpr std::size_t kDamaged = zip::ZipArchive::kRecordsHeld + 2;
  std::vector<ZipFixtureEntry> entries;
  for (std::size_t i = 0; i < kEntries; ++i) {
    entries.push_back({.name = "lib/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".js",
                       .content = std::to_string(i),
                       .method = 8});
  }
  place_archive(test::zip_archive(entries));
  ASSERT_TRUE(finish());
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(module_folder() / "lib")) {
    files += item.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, kEntries);
  EXPECT_EQ(read_file(module_folder() / "lib/d3/f8193.js"), "8193");

  fs::remove_all(module_folder());
  entries[kDamaged].crc = 1;
  place_archive(test::zip_archive(entries));
  auto result = finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "copy_" + std::to_string(kDamaged) + ": Invalid checksum");
  EXPECT_FALSE(fs::exists(module_folder() / "lib"));
  EXPECT_TRUE(fs::exists(archive()));
}

// Entries that need the same path are written in entry order, so the last of the same name
// wins, however large the earlier ones are.
TEST_P(FinishInstall, TheLastEntryOfANameWins) {
  place_archive(test::zip_archive({{.name = "index.js", .content = "first"},
                                   {.name = "big.bin", .content = test::random_content(2 << 20)},
                                   {.name = "BIG.BIN", .content = "case"},
                                   {.name = "index.js", .content = "last"},
                                   {.name = "big.bin", .content = "small"}}));
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "last");
  EXPECT_EQ(read_file(module_folder() / "big.bin"), "small");
}

TEST_P(FinishInstall, ArchivesMadeWithZipPasswordsAndOtherMethodsAreRefusedAtTheirEntry) {
  write_file(sandbox_ / "src/a.txt", "a");
  write_file(sandbox_ / "src/b.txt", test::text_content(4000));
  fs::create_directories(module_folder());
  test::run_tool({"zip", "-q", "-P", "secret", archive().string(), "a.txt"}, sandbox_ / "src");
  EXPECT_EQ(finish().error(),
            "zip_entry_0: unsupported Zip archive: Password required to decrypt file");
  fs::remove(archive());
  test::run_tool({"7zz", "a", "-bd", "-tzip", "-mm=PPMd", archive().string(), "b.txt"},
                 sandbox_ / "src");
  EXPECT_EQ(finish().error(),
            "zip_entry_0: unsupported Zip archive: Compression method not supported");
}

TEST_P(FinishInstall, BodiesThatAreNoArchiveFailToParse) {
  place_archive("<html>502 Bad Gateway</html>");
  EXPECT_EQ(finish().error(), "zip_parse: invalid Zip archive: Not a zip archive");
  EXPECT_TRUE(fs::exists(archive()));
  // An archive whose comment runs past the end of the file was cut short.
  std::string cut = test::zip_archive({{.name = "index.js", .content = "new"}}, "comment");
  place_archive(cut.substr(0, cut.size() - 3));
  EXPECT_EQ(finish().error(),
            "zip_parse: invalid Zip archive: Archive comment runs past the end of the file");
  EXPECT_FALSE(fs::exists(module_folder() / "index.js"));
  fs::remove(archive());
  EXPECT_EQ(finish().error(), "zip_open: No such file or directory (os error 2)");
}

TEST_P(FinishInstall, SymbolicLinkEntriesBecomeFilesHoldingTheLinkText) {
  auto src = sandbox_ / "src";
  write_file(src / "target.txt", "target");
  fs::create_symlink("/etc/passwd", src / "abs-link");
  fs::create_symlink("target.txt", src / "rel-link");
  fs::create_directories(module_folder());
  test::run_tool({"zip", "-q", "-y", archive().string(), "target.txt", "abs-link", "rel-link"},
                 src);
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(module_folder() / "abs-link")));
  EXPECT_EQ(read_file(module_folder() / "abs-link"), "/etc/passwd");
  EXPECT_EQ(read_file(module_folder() / "rel-link"), "target.txt");
}

TEST_P(FinishInstall, NoPermissionsFromTheArchiveAreApplied) {
  auto src = sandbox_ / "src";
  write_file(src / "readonly.txt", "r");
  write_file(src / "tool.sh", "#!/bin/sh\n");
  fs::permissions(src / "readonly.txt", fs::perms::owner_read);
  fs::permissions(src / "tool.sh", fs::perms::owner_all | fs::perms::set_uid);
  fs::create_directories(module_folder());
  test::run_tool({"zip", "-q", archive().string(), "readonly.txt", "tool.sh"}, src);
  ::mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(finish()) << finish().error();
  for (const char* name : {"readonly.txt", "tool.sh"}) {
    struct stat info {};
    ASSERT_EQ(::stat((module_folder() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << name;
  }
}

TEST_P(FinishInstall, NamesFollowTheUtf8FlagElseCodePage437) {
  place_archive(test::zip_archive({{.name = "caf\xc3\xa9.js", .content = "u", .flags = 0x800},
                                   {.name = "\x80\x94.txt", .content = "c"}}));
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "caf\xc3\xa9.js"), "u");
  EXPECT_EQ(read_file(module_folder() / "\xc3\x87\xc3\xb6.txt"), "c");  // Çö
}

// A Unicode Path record gives the name, and the local header may store it otherwise.
TEST_P(FinishInstall, NamesGivenByUnicodePathRecordsUnpackUnderThem) {
  const std::string utf8 = "caf\xc3\xa9.js";  // café.js
  const std::string cp437 = "caf\x82.js";
  place_archive(test::zip_archive(
      {{.name = "index.js", .content = "index"},
       {.name = cp437,
        .content = "central",
        .local_name = utf8,
        .central_extra = test::unicode_path_extra(cp437, utf8)},
       {.name = "lib/" + utf8,
        .content = "local",
        .flags = 0x800,
        .local_name = "lib/" + cp437,
        .local_extra = test::unicode_path_extra("lib/" + cp437, "lib/" + utf8)}}));
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / utf8), "central");
  EXPECT_EQ(read_file(module_folder() / "lib" / utf8), "local");
  EXPECT_EQ(tree().size(), 7u);  // modules, m, 1.2.0, and in it index.js, café.js, lib, its file
}

// An archive held in the archive's comment is not what is unpacked.
TEST_P(FinishInstall, AnArchiveInTheCommentIsNotUnpacked) {
  std::string inner = test::zip_archive(
      {{.name = "index.js", .content = "hidden"}, {.name = "evil.js", .content = "hidden"}});
  place_archive(test::zip_archive({{.name = "index.js", .content = "its own"}}, inner));
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "its own");
  EXPECT_FALSE(fs::exists(module_folder() / "evil.js"));
}

TEST_P(FinishInstall, EveryAcceptedMethodUnpacks) {
  std::string text = test::text_content(200000);
  place_archive(test::zip_archive({{.name = "stored", .content = text, .method = 0},
                                   {.name = "deflate", .content = text, .method = 8},
                                   {.name = "zstd", .content = text, .method = 93},
                                   {.name = "xz", .content = text, .method = 95}}));
  ASSERT_TRUE(finish()) << finish().error();
  for (const char* name : {"stored", "deflate", "zstd", "xz"}) {
    EXPECT_TRUE(read_file(module_folder() / name) == text) << name;
  }
}

TEST_P(FinishInstall, OtherVersionsGoOnlyAfterASuccessfulUnpack) {
  write_file(id_folder() / "1.0.0/index.js", "old");
  write_file(id_folder() / "1.1.0/index.js", "older");
  write_file(id_folder() / "notes.txt", "a loose file stays");
  write_file(outside() / "precious.txt", "keep");
  fs::create_directory_symlink(outside(), id_folder() / "linked-version");
  fs::create_symlink(outside() / "precious.txt", id_folder() / "file-link");

  place_python_archive({{"index.js", "new"}, {"a/../bad", "x"}});
  ASSERT_FALSE(finish());
  EXPECT_TRUE(fs::exists(id_folder() / "1.0.0/index.js"));
  EXPECT_TRUE(fs::exists(id_folder() / "1.1.0/index.js"));
  EXPECT_TRUE(fs::is_symlink(id_folder() / "linked-version"));

  place_python_archive({{"index.js", "new"}});
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "new");
  EXPECT_FALSE(fs::exists(id_folder() / "1.0.0"));
  EXPECT_FALSE(fs::exists(id_folder() / "1.1.0"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(id_folder() / "linked-version")));
  EXPECT_EQ(read_file(outside() / "precious.txt"), "keep");
  EXPECT_EQ(read_file(id_folder() / "notes.txt"), "a loose file stays");
  EXPECT_TRUE(fs::is_symlink(id_folder() / "file-link"));
}

TEST_P(FinishInstall, AnEmptyArchiveStillCompletesTheInstall) {
  write_file(id_folder() / "1.0.0/index.js", "old");
  place_python_archive({});
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(id_folder() / "1.0.0"));
  EXPECT_TRUE(fs::is_directory(module_folder()));
}

TEST_P(FinishInstall, ReinstallingOverwritesAndKeepsFilesTheArchiveLacks) {
  write_file(module_folder() / "index.js", "old index");
  write_file(module_folder() / "data/user-settings.json", "{}");
  fs::create_directories(module_folder() / "cache/empty");
  fs::create_symlink("index.js", module_folder() / "alias.js");
  write_file(id_folder() / "0.9.0/index.js", "other");
  // Left by an install that was killed while unpacking.
  write_file(id_folder() / ".kavelo-staging-42/index.js", "half");
  place_python_archive({{"index.js", "new"}});
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "new");
  EXPECT_EQ(read_file(module_folder() / "data/user-settings.json"), "{}");
  EXPECT_TRUE(fs::is_directory(module_folder() / "cache/empty"));
  EXPECT_EQ(fs::read_symlink(module_folder() / "alias.js"), "index.js");
  EXPECT_FALSE(fs::exists(id_folder() / "0.9.0"));
  EXPECT_EQ(std::distance(fs::directory_iterator(id_folder()), fs::directory_iterator()), 1);
}

// The versions an install replaces leave the id folder before it answers, under staging names;
// what they hold is freed afterwards by the process's remover, which the stale-staging removal
// leaves alone. What a killed process left at those names goes with the next install.
class RemovalAfterTheAnswer : public UnpackingSandbox {
 protected:
  void SetUp() override {
    write_file(module_folder() / "index.js", "old index");
    write_file(id_folder() / "0.9.0/index.js", "other version");
    place_python_archive({{"index.js", "new"}});
  }
  Status install() { return finish_install(archive(), module_folder(), id_folder(), version_); }
  // The content of every file below the id folder's staging folders, and how many there are.
  std::pair<std::multiset<std::string>, std::size_t> staged() const {
    std::multiset<std::string> contents;
    std::size_t folders = 0;
    for (const auto& item : fs::directory_iterator(id_folder())) {
      if (!item.path().filename().string().starts_with(".kavelo-staging-")) continue;
      ++folders;
      for (const auto& file : fs::recursive_directory_iterator(item.path())) {
        if (file.is_regular_file()) contents.insert(read_file(file.path()));
      }
    }
    return {contents, folders};
  }
};

TEST_F(RemovalAfterTheAnswer, ReplacedVersionsGoBeforeTheAnswerAndAreFreedAfterIt) {
  {
    RemoverHold hold;
    const std::string downloaded = read_file(archive());
    ASSERT_TRUE(install());
    EXPECT_EQ(read_file(module_folder() / "index.js"), "new");
    EXPECT_FALSE(fs::exists(id_folder() / "0.9.0"));
    EXPECT_FALSE(fs::exists(archive()));
    // The temporary archive lay in the replaced copy and goes with it.
    const auto held = staged();
    EXPECT_EQ(held.first, (std::multiset<std::string>{"old index", "other version", downloaded}));
    remove_staging_folders(id_folder());  // as the next install begins
    EXPECT_EQ(staged(), held);
  }
  wait_for_removals();
  EXPECT_EQ(std::distance(fs::directory_iterator(id_folder()), fs::directory_iterator()), 1);
}

TEST_F(RemovalAfterTheAnswer, AFolderThatCannotBeMovedIsRemovedBeforeTheAnswer) {
  {
    RemoverHold hold(/*refuse_moves=*/true);
    const std::string downloaded = read_file(archive());
    ASSERT_TRUE(install());
    EXPECT_FALSE(fs::exists(id_folder() / "0.9.0"));
    // The replaced copy already had its staging name and still waits for the remover.
    EXPECT_EQ(staged().first, (std::multiset<std::string>{"old index", downloaded}));
  }
  wait_for_removals();
  EXPECT_EQ(staged().second, 0u);
}

TEST_F(RemovalAfterTheAnswer, WhatAKilledProcessLeftGoesWithTheNextInstall) {
  {
    RemoverHold hold;
    ASSERT_TRUE(install());
    hold.abandon();
  }
  wait_for_removals();
  EXPECT_EQ(staged().second, 2u);
  place_python_archive({{"index.js", "newer"}});
  ASSERT_TRUE(install());
  wait_for_removals();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "newer");
  EXPECT_EQ(std::distance(fs::directory_iterator(id_folder()), fs::directory_iterator()), 1);
}

// A module folder that is a link (the user's own arrangement) stays one and shows the new files.
TEST_P(FinishInstall, AModuleFolderThatIsALinkStaysALink) {
  write_file(outside() / "real/index.js", "old");
  fs::create_directories(id_folder());
  fs::create_directory_symlink(outside() / "real", module_folder());
  place_python_archive({{"index.js", "new"}});
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_TRUE(fs::is_symlink(module_folder()));
  EXPECT_EQ(read_file(outside() / "real/index.js"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
}

// On a file system that ignores letter case the folder of version "1.2.0-RC" is the folder
// "1.2.0-rc": the names differ, yet it is the folder just unpacked and must stay.
TEST_P(FinishInstall, TheUnpackedFolderStaysWhateverTheSpellingOfItsVersion) {
  version_ = "1.2.0-rc";
  write_file(id_folder() / "1.0.0/index.js", "old");
  place_python_archive({{"index.js", "new"}});
  auto result = finish("1.2.0-RC");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(module_folder() / "index.js"), "new");
  EXPECT_FALSE(fs::exists(id_folder() / "1.0.0"));
}

TEST_P(FinishInstall, LinksStandingInTheModuleFolderAreNeverWrittenThrough) {
  write_file(outside() / "target.txt", "untouched");
  fs::create_directories(module_folder());
  fs::create_directory_symlink(outside(), module_folder() / "lib");
  fs::create_symlink(outside() / "target.txt", module_folder() / "index.js");
  const std::pair<std::string, std::string> cases[] = {
      {"lib/x.js", "mkparent_0: Too many levels of symbolic links (os error 40)"},
      {"lib/", "mkdir_0: Too many levels of symbolic links (os error 40)"},
      {"lib/deeper/x.js", "mkparent_0: Too many levels of symbolic links (os error 40)"},
      {"index.js", "write_0: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [name, error] : cases) {
    place_python_archive({{name, "from the archive"}});
    auto result = finish();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), error);
  }
  EXPECT_EQ(read_file(outside() / "target.txt"), "untouched");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
}

TEST_P(FinishInstall, FilesSharedWithAnotherNameAreReplacedNotOverwritten) {
  write_file(outside() / "original.txt", "untouched");
  fs::create_directories(module_folder());
  fs::create_hard_link(outside() / "original.txt", module_folder() / "shared.txt");
  place_python_archive({{"shared.txt", "from the archive"}});
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "shared.txt"), "from the archive");
  EXPECT_EQ(read_file(outside() / "original.txt"), "untouched");
}

// The archive is read from the module folder it unpacks into: an entry of the same name must not
// cut it short, and the entry's file is what stays.
// Content that cannot fit is refused before any of it reaches the module folder. Early unpacking
// has written part of it by then (as much as it may before the digest is known), which counts as
// space it already holds.
TEST_P(FinishInstall, ContentThatCannotFitIsRefusedBeforeItIsUnpacked) {
  write_file(module_folder() / "index.js", "old index");
  place_archive(test::zip_archive(
      {{.name = "index.js", .content = "new", .method = 8}, test::deflated_zeros("big.bin", 100)}));
  const auto before = tree();
  auto ten_megabytes = [this](const fs::path& folder) {
    EXPECT_EQ(folder, module_folder());
    return std::optional<std::uint64_t>(10'000'000);
  };
  EXPECT_EQ(finish(version_, ten_megabytes).error(),
            "disk_space: unpacking needs 104.9 MB but only 10.0 MB are free");
  EXPECT_EQ(tree(), before);
}

TEST_P(FinishInstall, AnEntryNamedLikeTheTemporaryArchiveDoesNotDestroyIt) {
  std::string text = test::text_content(100000);
  place_archive(test::zip_archive({{.name = "_download.zip", .content = "inner", .method = 0},
                                   {.name = "after.txt", .content = text, .method = 8}}));
  ASSERT_TRUE(finish()) << finish().error();
  EXPECT_EQ(read_file(module_folder() / "_download.zip"), "inner");
  EXPECT_TRUE(read_file(module_folder() / "after.txt") == text);
}

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

void put_little_endian(std::string& bytes, std::size_t at, int count, std::uint32_t value) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The archive (no comment) with the central record of its first entry repeated at the end of
// its directory: an entry that only the central directory holds.
std::string with_first_central_record_repeated(std::string bytes) {
  const std::size_t end = bytes.size() - 22;
  const std::uint32_t size = little_endian(bytes, end + 12, 4);
  const std::uint32_t offset = little_endian(bytes, end + 16, 4);
  const std::size_t length = 46 + little_endian(bytes, offset + 28, 2) +
                             little_endian(bytes, offset + 30, 2) +
                             little_endian(bytes, offset + 32, 2);
  bytes.insert(offset + size, bytes.substr(offset, length));
  const std::size_t moved_end = end + length;
  for (std::size_t count_at : {moved_end + 8, moved_end + 10}) {
    put_little_endian(bytes, count_at, 2, little_endian(bytes, count_at, 2) + 1);
  }
  put_little_endian(bytes, moved_end + 12, 4, size + static_cast<std::uint32_t>(length));
  return bytes;
}

// The archive with the first letter of its first local header's name changed to `letter`.
std::string with_first_local_name_changed(std::string bytes, char letter) {
  bytes[30] = letter;
  return bytes;
}

class EarlyUnpackingTest : public UnpackingSandbox {
 protected:
  // The bytes of the archive "made.zip" that a python3 script makes in the sandbox.
  std::string python_archive(const std::string& script) {
    test::run_python("import zipfile\n" + script, sandbox_.path());
    std::string bytes = read_file(sandbox_ / "made.zip");
    fs::remove(sandbox_ / "made.zip");
    return bytes;
  }
  // An archive whose entries are followed by data descriptors, as written to a pipe.
  std::string archive_with_data_descriptors() {
    return python_archive(
        "class Pipe:\n"
        "  def __init__(self, f): self.f = f\n"
        "  def write(self, b): return self.f.write(b)\n"
        "  def flush(self): pass\n"
        "with open('made.zip', 'wb') as out:\n"
        "  with zipfile.ZipFile(Pipe(out), 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('index.js', 'piped ' * 1000)\n"
        "    z.writestr('lib/a.js', 'a' * 5000)\n");
  }
  // An archive whose second entry's sizes are in the ZIP64 record of its local header only.
  std::string archive_with_zip64_local_sizes() {
    return python_archive(
        "with zipfile.ZipFile('made.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  z.writestr('index.js', 'new index')\n"
        "  with z.open('big.txt', 'w', force_zip64=True) as f:\n"
        "    f.write(b'zip64 ' * 100000)\n");
  }

  // Small files, more of them than the reader holds central records of at once.
  static std::string many_files() {
    std::vector<ZipFixtureEntry> entries;
    for (std::size_t i = 0; i < zip::ZipArchive::kRecordsHeld + 10; ++i) {
      entries.push_back({.name = "lib/f" + std::to_string(i), .content = "x", .method = 8});
    }
    return test::zip_archive(entries);
  }

  // An installed copy with a file the archives replace and one they lack, beside another version.
  void install_earlier_copy(const std::string& archive_bytes) {
    fs::remove_all(sandbox_ / "modules");
    write_file(module_folder() / "index.js", "old index");
    write_file(module_folder() / "data/kept.json", "{}");
    write_file(id_folder() / "0.9.0/index.js", "other version");
    place_archive(archive_bytes);
  }
};

// Archives unpacked early, then checked against the complete archive: the early unpacking is taken
// only where the complete archive describes exactly what it unpacked, and every archive ends
// exactly as the usual unpacking leaves it (result, files, folders, other versions, archive).
TEST_F(EarlyUnpackingTest, IsTakenOnlyWhereTheCompleteArchiveAgrees) {
  const std::string text = test::text_content(100000);
  const std::string plain = test::zip_archive({
      {.name = "index.js", .content = "new index", .method = 8},
      {.name = "lib/"},
      {.name = "lib/big.bin", .content = test::random_content(300000), .method = 0},
      {.name = "lib/text.txt", .content = text, .method = 8},
      {.name = "assets\\logo.txt", .content = text, .method = 93},
      {.name = "../outside.txt", .content = "skipped"},
  });
  struct Case {
    std::string name;
    std::string archive;
    bool taken;
  };
  const Case cases[] = {
      {"files, folders and skipped names", plain, true},
      {"sizes in a ZIP64 record", archive_with_zip64_local_sizes(), true},
      {"data descriptors", archive_with_data_descriptors(), false},
      {"a local header naming another file", with_first_local_name_changed(plain, 'z'), false},
      {"an entry only in the central directory", with_first_central_record_repeated(plain), false},
      {"data before the first entry", "#!/bin/sh\nexit 0\n" + plain, false},
      {"two entries of one name",
       test::zip_archive(
           {{.name = "index.js", .content = "first"}, {.name = "INDEX.JS", .content = "second"}}),
       false},
      {"a damaged entry",
       test::zip_archive({{.name = "index.js", .content = "new"},
                          {.name = "bad.txt", .content = text, .method = 8, .crc = 7}}),
       false},
      {"a name in code page 437", test::zip_archive({{.name = "\x80.txt", .content = "c"}}), false},
      {"a local name that a Unicode Path record in the central directory gives",
       test::zip_archive({{.name = "\x80.txt",
                           .content = "c",
                           .flags = 0x800,
                           .local_name = "\xc3\x87.txt",
                           .central_extra = test::unicode_path_extra("\x80.txt", "\xc3\x87.txt")}}),
       false},
      {"an archive in the archive comment",
       test::zip_archive({{.name = "index.js", .content = "its own"}},
                         test::zip_archive({{.name = "index.js", .content = "hidden"}})),
       true},
      {"a name that keeps a parent component",
       test::zip_archive({{.name = "index.js", .content = "new"}, {.name = "a/../b"}}), false},
      {"no archive at all", "<html>502 Bad Gateway</html>", false},
      {"more entries than the reader holds records of", many_files(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_earlier_copy(c.archive);
    early_ = false;
    const Status usual = finish();
    const auto usual_tree = tree();

    install_earlier_copy(c.archive);
    const auto before = tree();
    {
      auto early = start_early_unpacking();
      auto file = open_archive_for_reading(archive());
      ASSERT_TRUE(file);
      auto opened = zip::ZipArchive::open(std::move(*file));
      bool taken = opened && early->take_verified(**opened).has_value();
      EXPECT_EQ(taken, c.taken);
    }
    EXPECT_EQ(tree(), before);  // its staging folder went with it

    install_earlier_copy(c.archive);
    early_ = true;
    const Status result = finish();
    EXPECT_EQ(result.has_value(), usual.has_value());
    if (!usual && !result) {
      EXPECT_EQ(result.error(), usual.error());
    }
    EXPECT_EQ(tree(), usual_tree);
  }
}

// A reinstall from an archive that repeats every name eight times in a row, its central directory
// held back while the early unpacking works through the entries, and whose digest then fails:
// the installed copy keeps every byte. The staging folder starts as hard links to the installed
// files, so an entry written through such a name would change the installed version; entries of
// one name used to reach several threads at once, where that could happen.
TEST_F(EarlyUnpackingTest, RepeatedNamesNeverWriteIntoTheInstalledCopy) {
  const std::vector<std::string> names = {"index.js", "lib/a.js", "lib/b.js", "lib/c.js",
                                          "data/d.json"};
  std::vector<ZipFixtureEntry> entries;
  for (const auto& name : names) {
    for (unsigned round = 0; round < 8; ++round) {
      entries.push_back({.name = name, .content = test::random_content(8000, round), .method = 0});
    }
  }
  const std::string bytes = test::zip_archive(entries);
  const std::size_t central_directory = little_endian(bytes, bytes.size() - 22 + 16, 4);
  // Past the step at which the download wakes the early unpacking.
  ASSERT_GT(central_directory, 256u * 1024);

  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove_all(sandbox_ / "modules");
    for (const auto& name : names) write_file(module_folder() / name, "installed " + name);
    place_archive(bytes);
    {
      auto early = EarlyUnpacking::start(module_folder(), archive());
      ASSERT_TRUE(early);
      auto file = DownloadFile::create(archive());
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->write(std::string_view(bytes).substr(0, central_directory)));
      early->written(central_directory);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(file->write(std::string_view(bytes).substr(central_directory)));
      early->written(bytes.size());
      ASSERT_TRUE(file->close());
      early->ended();
    }  // the digest did not match: the early unpacking is thrown away
    for (const auto& name : names) {
      ASSERT_TRUE(read_file(module_folder() / name) == "installed " + name) << name;
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(id_folder()), fs::directory_iterator()), 1);
  }
}

// A process of the same user that swaps the staging folder for a link to a folder of its own while
// the install runs gets none of the files, and its link never takes the version folder's place.
TEST_F(EarlyUnpackingTest, AStagingFolderSwappedForALinkIsNeitherWrittenNorPutInPlace) {
  const std::string bytes = test::zip_archive(
      {{.name = "index.js", .content = "new"}, {.name = "lib/a.js", .content = "a"}});
  install_earlier_copy(bytes);
  fs::create_directories(outside());
  auto early = EarlyUnpacking::start(module_folder(), archive());
  ASSERT_TRUE(early);

  // The swap comes once the first entry (its local header and data: 41 bytes) is written into the
  // staging folder, so every later entry is unpacked after it.
  fs::path staging;
  test::write_as_downloaded(*early, archive(), bytes, 41, [&] {
    staging = test::wait_for_staging_folder(id_folder(), "index.js");
    fs::rename(staging, sandbox_ / "moved-aside");
    fs::create_directory_symlink(outside(), staging);
  });
  early->ended();
  auto result = finish_install(archive(), module_folder(), id_folder(), version_, early.get());

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "rename: the staging folder \"" + staging.string() +
                                "\" was replaced while the install ran");
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_FALSE(fs::is_symlink(module_folder()));
  EXPECT_EQ(read_file(module_folder() / "index.js"), "old index");
  EXPECT_EQ(read_file(id_folder() / "0.9.0/index.js"), "other version");
}

// More content than may be written before the digest is known: the writers wait at the bound,
// and what they held back is written once the digest matched, by the early unpacking itself.
TEST_F(EarlyUnpackingTest, WritesWhatItHeldBackOnceTheDigestMatched) {
  place_archive(test::zip_archive(
      {{.name = "index.js", .content = "new", .method = 8}, test::deflated_zeros("big.bin", 100)}));
  auto early = start_early_unpacking();
  auto file = open_archive_for_reading(archive());
  ASSERT_TRUE(file);
  auto opened = zip::ZipArchive::open(std::move(*file));
  ASSERT_TRUE(opened);
  auto staging = early->take_verified(**opened);
  ASSERT_TRUE(staging);
  EXPECT_EQ(early->unpacked_bytes(), (100u << 20) + 3);
  EXPECT_EQ(fs::file_size(staging->folder() / "big.bin"), 100u << 20);
}

}  // namespace
}  // namespace kavelo::modules
