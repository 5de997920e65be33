// Which installations leave their updates to the package manager: those dpkg lists as files of
// the "kavelo" package.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/package_manager.h"

namespace kavelo::update {
namespace {

// The list file's name decides which package it speaks for: `kavelo.list` and the form with an
// architecture, `kavelo:arm64.list`, count, while `kavelo-tools.list` and `other.list` do not,
// even where they list the very path asked for.
TEST(PackageManager, KnowsTheLauncherThatDpkgListsAsItsOwn) {
  test::TempDir info;
  test::write_file(info.path() / "kavelo.list", "/.\n/usr\n/usr/bin\n/usr/bin/kavelo\n");
  test::write_file(info.path() / "kavelo:arm64.list", "/opt/kavelo/bin/kavelo\n");
  test::write_file(info.path() / "kavelo-tools.list", "/usr/local/bin/kavelo\n");
  test::write_file(info.path() / "other.list", "/home/user/.local/bin/kavelo\n");

  struct Case {
    const char* executable;
    bool owned;
  };
  // Whole lines must match: `/usr/bin/kavel` is just the start of a listed path.
  for (const Case& c :
       {Case{"/usr/bin/kavelo", true}, Case{"/opt/kavelo/bin/kavelo", true},
        Case{"/usr/bin/kavelo-next", false}, Case{"/usr/local/bin/kavelo", false},
        Case{"/home/user/.local/bin/kavelo", false}, Case{"/usr/bin/kavel", false}}) {
    EXPECT_EQ(listed_by_dpkg(c.executable, info.path()), c.owned) << c.executable;
  }
  // A missing dpkg folder means not owned.
  EXPECT_FALSE(listed_by_dpkg("/usr/bin/kavelo", info.path() / "missing"));
}

}  // namespace
}  // namespace kavelo::update
