/*
 * Pins how the Linux data folder and the POSIX temporary folder follow from an environment value
 * that is passed in and may be absent.
 */
#include "core/system_paths.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

namespace fs = std::filesystem;

TEST(LinuxBaseFolder, XdgDataHomeOnlyWhenAbsolute) {
  EXPECT_EQ(linux_data_home("/data", "/home/k"), fs::path("/data"));
  // A relative value counts as unset, so the folder falls back to .local/share under the home
  // folder.
  EXPECT_EQ(linux_data_home("relative/data", "/home/k"), fs::path("/home/k/.local/share"));
  EXPECT_EQ(linux_data_home("", "/home/k"), fs::path("/home/k/.local/share"));
  EXPECT_EQ(linux_data_home(std::nullopt, "/home/k"), fs::path("/home/k/.local/share"));
}

TEST(PosixTemporaryFolder, TmpdirWhenSetAndNotEmpty) {
  EXPECT_EQ(posix_temporary_folder("/scratch"), fs::path("/scratch"));
  EXPECT_EQ(posix_temporary_folder(""), fs::path("/tmp"));
  EXPECT_EQ(posix_temporary_folder(std::nullopt), fs::path("/tmp"));
}

}  // namespace
}  // namespace kavelo
