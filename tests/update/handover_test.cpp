#include "update/handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "update/update_fixtures.h"

namespace kavelo::update {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

std::filesystem::perms permissions_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// Files of a folder other than the ones named: what an install left behind.
std::vector<std::string> stray_files(const std::filesystem::path& folder,
                                     const std::vector<std::string>& expected) {
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
  }
  return stray;
}

TEST(LinuxInstall, ReplacesTheLauncherWithTheNewExecutable) {
  const std::string launcher = test::new_launcher_executable();
  for (const auto& package :
       {launcher, test::make_zip({{"README", "notes"}, {"kavelo", launcher}})}) {
    TempDir dir;
    write_file(dir / "kavelo", "old launcher");
    std::filesystem::permissions(dir / "kavelo", std::filesystem::perms::owner_read);
    ASSERT_TRUE(install_package(test::package_file(package), dir / "kavelo"));
    EXPECT_EQ(read_file(dir / "kavelo"), launcher);
    EXPECT_EQ(permissions_of(dir / "kavelo"), static_cast<std::filesystem::perms>(0755));
    EXPECT_TRUE(stray_files(dir.path(), {"kavelo"}).empty());
  }
}

TEST(LinuxInstall, ReplacesTheFileALinkPointsAt) {
  TempDir dir;
  write_file(dir / "real" / "kavelo", "old launcher");
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_symlink(dir / "real" / "kavelo", dir / "bin" / "kavelo");
  ASSERT_TRUE(
      install_package(test::package_file(test::new_launcher_executable()), dir / "bin" / "kavelo"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "bin" / "kavelo"));
  EXPECT_EQ(read_file(dir / "real" / "kavelo"), test::new_launcher_executable());
}

TEST(LinuxInstall, RefusesPackagesWithoutALauncherAndLeavesTheOldOne) {
  struct Case {
    std::string package;
    const char* error;
  } cases[] = {
      {"#!/bin/sh\necho plain text\n", "unrecognised package kind"},
      {"", "unrecognised package kind"},
      {"MZ windows program", "unrecognised package kind"},
      {test::make_zip({{"bin/kavelo", test::new_launcher_executable()}}),
       "the archive holds no kavelo"},
      {test::make_zip({{"kavelo", "#!/bin/sh\n"}}), "the archive's kavelo is not an executable"},
      {std::string("PK\x03\x04", 4) + std::string(100, '\0'), "archive: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "kavelo", "old launcher");
    auto installed = install_package(test::package_file(c.package), dir / "kavelo");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    EXPECT_EQ(read_file(dir / "kavelo"), "old launcher");
    EXPECT_TRUE(stray_files(dir.path(), {"kavelo"}).empty());
  }
}

TEST(LinuxInstall, FailsWhereTheFolderCannotBeWritten) {
  // /proc takes no new files, not even from root.
  auto installed =
      install_package(test::package_file(test::new_launcher_executable()), "/proc/kavelo");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("create in /proc: ")) << installed.error();

  TempDir dir;
  write_file(dir / "not-a-folder", "x");
  installed = install_package(test::package_file(test::new_launcher_executable()),
                              dir / "not-a-folder" / "kavelo");
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("(os error 20)"), std::string::npos) << installed.error();
}

}  // namespace
}  // namespace kavelo::update
