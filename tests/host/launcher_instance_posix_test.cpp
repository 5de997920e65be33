// The launcher instance's POSIX forms: a folder for the user alone, and files closed on exec.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "launcher_instance_fixture.h"
#include "support/process.h"

namespace kavelo::host {
namespace {

using namespace std::chrono_literals;

TEST_F(Instance, TheFolderIsTheUsersAlone) {
  auto first = claim();
  ASSERT_TRUE(first && *first);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Module workers outlive the launcher, and a restart by exec replaces it: neither may keep the
// instance, since the files are closed on exec.
TEST_F(Instance, AProgramTheLauncherStartedDoesNotKeepIt) {
  auto first = claim();
  ASSERT_TRUE(first && *first);
  test::BackgroundProcess worker({"sleep", "30"});
  first->reset();

  auto next = claim(2s);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

}  // namespace
}  // namespace kavelo::host
