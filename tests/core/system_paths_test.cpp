/*
 * Pins how the Linux and POSIX base folders are chosen from environment values passed in as
 * arguments, so no test touches the real environment. An absolute value wins; the Linux lookups
 * pass over a relative, empty or unset one and end at a folder under home.
 */
#include "core/system_paths.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

namespace fs = std::filesystem;

TEST(LinuxBaseFolder, XdgDataHomeOnlyWhenAbsolute) {
  EXPECT_EQ(linux_data_home("/data", "/home/k"), fs::path("/data"));
  EXPECT_EQ(linux_data_home("relative/data", "/home/k"), fs::path("/home/k/.local/share"));
  EXPECT_EQ(linux_data_home("", "/home/k"), fs::path("/home/k/.local/share"));
  EXPECT_EQ(linux_data_home(std::nullopt, "/home/k"), fs::path("/home/k/.local/share"));
}

TEST(LinuxRuntimeFolder, XdgRuntimeDirElseTheCacheFolder) {
  EXPECT_EQ(linux_runtime_folder("/run/user/1000", "/cache", "/home/k"),
            fs::path("/run/user/1000"));
  // "run" is relative, so the absolute cache folder is next in line.
  EXPECT_EQ(linux_runtime_folder("run", "/cache", "/home/k"), fs::path("/cache"));
  EXPECT_EQ(linux_runtime_folder(std::nullopt, "", "/home/k"), fs::path("/home/k/.cache"));
  EXPECT_EQ(linux_runtime_folder("", "cache", "/home/k"), fs::path("/home/k/.cache"));
}

TEST(PosixTemporaryFolder, TmpdirWhenSetAndNotEmpty) {
  EXPECT_EQ(posix_temporary_folder("/scratch"), fs::path("/scratch"));
  EXPECT_EQ(posix_temporary_folder(""), fs::path("/tmp"));
  EXPECT_EQ(posix_temporary_folder(std::nullopt), fs::path("/tmp"));
}

}  // namespace
}  // namespace kavelo
